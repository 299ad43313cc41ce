// Putting the previous program back after an applied update failed: only
// through handles the worker opened and verified, and renames of those very
// handles, so nothing else can be slipped in under the program's name.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "update/update_files_win.h"

namespace vlupdate::core220 {

// Renames the file behind the handle (opened with DELETE) to new_path, which
// must be a local path and must not exist.
void rename_by_handle(HANDLE file, const std::wstring& new_path);

// Opens previous.exe as the worker holds it until a restore: read access
// only, sharing everything, so that the restore's own reopen of it with
// delete access (sharing only reading) is not refused by this very handle.
Handle open_previous_program(const std::wstring& previous_path);

// Moves the new program file aside to failed_path and renames the verified
// previous program (previous.exe, or the original copy when previous.exe is
// gone or changed) back to target, then verifies it there. Returns when
// target holds the previous program; raises otherwise, leaving each file
// where its last rename put it. new_file and original_copy are closed on
// success.
void restore_previous_program(const std::wstring& target, const std::wstring& previous_path,
                              const std::wstring& original_copy_path, const std::wstring& failed_path,
                              Handle& new_file, HANDLE previous, Handle& original_copy, std::string_view old_hash,
                              std::string_view new_hash);

}  // namespace vlupdate::core220
