// Removing what a portable run left: its services, the placed files, the
// asset folders, its reboot records and the run folder. Only what can be
// proven to be this run's and this program version's is deleted, each file
// through a handle opened without following links; a host still running for
// the customer is never ended, and a reservation the customer approved keeps
// the whole folder while it lasts. Any doubt stops with a Failure and leaves
// the rest in place; running it again continues with what is left.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "portable/payload_table.h"
#include "portable/run_artefacts_win.h"

inline constexpr wchar_t portable_base_folder_name[] = L"VLN Remote Support Portable";

// True: the run's services are gone and everything of it deleted, except the
// two records the diagnostics rule keeps (with the folder holding them).
// False: an armed reservation is still inside its window; nothing changed.
bool cleanup_run(const std::filesystem::path& run_folder, const std::wstring& run_id,
                 LauncherFacts& facts = system_launcher_facts());

// The smaller clean-up of a run that failed before its services were
// installed: the placed files in the given order, the records, then the
// created folders from the last to the first, then the run folder.
void cleanup_before_services(const std::filesystem::path& run_folder, const std::wstring& run_id,
                             const std::vector<const EmbeddedFile*>& placed,
                             const std::vector<std::filesystem::path>& created_folders,
                             LauncherFacts& facts = system_launcher_facts());

// Only the allowed entries in the run folder and its two asset folders; the
// first other entry (a link of any kind included) throws Failure (5).
void scan_run_folder(const std::filesystem::path& run_folder, bool allow_records);

// No process other than this one runs the run's VLN-Host.exe except as
// LocalSystem (the run's services, left to the service clean-up).
void ensure_run_host_stopped(const std::filesystem::path& run_folder, LauncherFacts& facts = system_launcher_facts());

// Reopens, checks and deletes one placed file; a file still shared by
// another process is retried for 5 s.
void remove_run_file(const std::filesystem::path& run_folder, const EmbeddedFile& entry, std::wstring_view user_sid,
                     LauncherFacts& facts = system_launcher_facts());
void remove_run_folder(const std::filesystem::path& folder, std::wstring_view user_sid,
                       LauncherFacts& facts = system_launcher_facts());

// The keep rule: reboot-diagnostics.bin and reboot-origin.bin stay while a
// well-formed diagnostics record reports a step in progress, failed or
// expired.
bool keeps_diagnostics(const RebootArtefacts& artefacts);
