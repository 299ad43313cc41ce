// Pins and clean-up checks: folders held open from a working folder up to the
// drive root so none of them can be renamed or replaced while the engine
// works, handles proved to be the expected object, bounded reads of staging
// files within a clean-up's time budget, and the in-use checks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_files_win.h"

namespace vlupdate::core220 {

using FolderChain = std::vector<Handle>;

// The clean-up's budget, counted from the caller's start tick.
inline constexpr ULONGLONG kCleanupBudgetMs = 2000;

// The object exists, is not a reparse point, is a directory exactly when one
// is wanted, and its final path equals `path` ignoring case; else
// "completed_update_cleanup_deferred".
void require_handle_path(HANDLE object, const std::wstring& path, bool directory);

// Every directory from `folder` up to its root, opened with read-data and
// read-attribute rights, sharing read and write but not delete, without
// following a link: folder first (faults "update_validation_failed"), or
// root first for a clean-up (faults "completed_update_cleanup_deferred").
FolderChain pin_folder_chain(const std::wstring& folder);
FolderChain pin_cleanup_chain(const std::wstring& folder);

struct CleanupFile {
    Handle file;  // GENERIC_READ | DELETE | READ_CONTROL
    std::string bytes;
};
// Opens a staging file (exclusively or with read sharing), proves its path,
// one link, no read-only attribute and a size of at most `limit`, and reads
// it in pieces of at most 1 MiB within the budget.
CleanupFile read_cleanup_file(const std::wstring& path, std::size_t limit, ULONGLONG start_tick, bool exclusive);
// No other process runs the program file at `program_path`.
void require_image_not_running(const std::wstring& program_path, ULONGLONG start_tick);
// The recorded helper process has ended with 0 (Failure(170) while it runs,
// Failure(exit code) otherwise); a vanished or reused process id passes.
void require_helper_finished(DWORD process_id, std::uint64_t creation_time);

// Reopens the pinned folder (chain's first handle) with delete access,
// proves it is the same directory, its DACL (admin-only, or private for the
// user) and that it is empty, and deletes it.
void remove_empty_folder(const std::wstring& folder, FolderChain& chain, const std::wstring& user_sid, bool admin_only);

// May this staging folder be removed now? An exception keeps it.
using ReleaseCheck = std::function<bool(const std::wstring& staging_folder)>;
// Runs cleanup_staging_folder on each nonce-named entry of the role's state
// folder (at most 64 entries, within the budget); returns how many were
// removed. Never throws.
std::size_t sweep_state_folder(std::string_view role, std::string_view version, const ReleaseCheck& release_check);

}  // namespace vlupdate::core220
