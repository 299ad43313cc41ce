// The update worker and the probe: the validated job every one of them opens
// first, the probe's check of a user-level start, and the worker's apply
// with its rollback.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/update_pins_win.h"
#include "update/update_plan.h"
#include "update/update_process_win.h"

namespace vlupdate::core220 {

// How long the worker waits for the updated program's ready word. The
// updated launcher first asks for administrator approval, and a person may
// take minutes over that prompt; a program that ends meanwhile ends the wait
// at once.
inline constexpr DWORD kReadyWordTimeoutMs = 300000;
// The connection on the Restart pipe comes early in the new program's start.
inline constexpr DWORD kRestartConnectTimeoutMs = 60000;
// How long the old program may take to end after the hand-over.
inline constexpr DWORD kOldProgramExitTimeoutMs = 120000;
// How long a locked program file is retried.
inline constexpr DWORD kReplaceBudgetMs = 15000;

struct UpdateJob {
    Handle parent_process;
    Handle target_file;        // read, sharing read and delete
    Handle worker_image_file;  // read, sharing read
    FolderChain job_folder_pins;
    FolderChain program_folder_pins;
    std::unique_ptr<UserToken> user;
    UpdatePlan plan;
    VerifiedManifest manifest;
    std::wstring job_folder;
    std::wstring user_sid;
};

// Proves the parent (pid, image, creation), that this process runs from the
// job folder <state folder>\<nonce>\<program name> as a byte copy of the
// program, the plan and the manifest (newer, above floor), and new.exe.
UpdateJob open_update_job(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                          std::uint64_t floor);

// The probe: the job must open as the user, in the launcher's user context.
int run_probe_job(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                  std::uint64_t floor);

// The worker's whole attempt; its exit code (0, or the failure's code).
int apply_update(std::string_view role, std::string_view version, DWORD parent_pid, std::string_view nonce,
                 std::uint64_t floor);

// The end-of-run clean-up of the previous generation's staging folders
// beside the program; the number removed.
std::uint64_t cleanup_completed_updates(const std::wstring& program_path, std::string_view role,
                                        std::string_view version);

}  // namespace vlupdate::core220
