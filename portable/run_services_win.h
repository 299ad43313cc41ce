// The two Windows services a portable run may leave, named after its run
// id: the administrator-prompt broker and the one-use reboot-resume service.
// A service is stopped or deleted only when its whole configuration and its
// running process prove it is exactly this run's; any difference leaves it
// untouched and stops the clean-up with a Failure.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "portable/run_artefacts_win.h"

inline constexpr wchar_t run_broker_service_prefix[] = L"VLNDesktopBrokerPortable";
inline constexpr wchar_t run_resume_service_prefix[] = L"VLNRebootResume";

// The start expectation of remove_run_service: the broker's row, or the
// reservation state (0, 1, 2) that selects the reboot-resume row.
inline constexpr int broker_service_row = -1;

// A service marked for deletion still exists.
bool run_service_exists(const std::wstring& name);

// The process token's user is LocalSystem; Failure when it cannot be read.
bool is_local_system_process(HANDLE process, LauncherFacts& facts);

// True when the run's reboot-resume service exists and is this run's, false
// when it does not exist; Failure otherwise. Changes nothing.
bool check_reboot_resume_service(const std::filesystem::path& run_folder, const std::wstring& run_id,
                                 const RebootArtefacts& artefacts, LauncherFacts& facts = system_launcher_facts());

// Stops and deletes the service when it exists and is this run's, and waits
// until it and its process are gone; quietly nothing when it does not exist.
void remove_run_service(const std::filesystem::path& run_folder, const std::wstring& name, int start_expectation,
                        LauncherFacts& facts = system_launcher_facts());
