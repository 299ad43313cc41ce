// The record by which a later reboot-resume recognises the customer's own
// Windows logon: who started this run (the user-level launcher, or this
// launcher when it was started elevated directly), in which session, with
// which logon. A run whose origin cannot be proven simply writes none.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/unique_handle.h"
#include "portable/launcher_facts.h"
#include "reboot/reboot_records.h"

// Whether the run writes reboot-origin.bin; the parent's handle (when there
// is a parent) is left in `parent` for the whole run.
bool prepare_origin_record(const std::filesystem::path& launcher_path, const std::wstring& run_id,
                           std::uint32_t parent_pid, std::uint64_t parent_creation,
                           qor::host::reboot::OriginRecord& record, qor::UniqueKernelHandle& parent);

bool fill_origin_record(std::uint32_t pid, std::uint64_t creation, const std::filesystem::path& expected_image,
                        const std::wstring& run_id, qor::host::reboot::OriginRecord& record, bool allow_elevated);

// The session's logged-on account is the one of `sid_text`.
bool session_user_matches(std::uint32_t session, const std::wstring& sid_text);

// Creates "reboot-origin.bin" new, protected, flushed; Failure otherwise.
void write_reboot_origin(const std::filesystem::path& run_folder, const qor::host::reboot::OriginRecord& record,
                         LauncherFacts& facts = system_launcher_facts());
