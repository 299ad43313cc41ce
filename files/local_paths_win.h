// The platform half of the local-path rule and the folder pins that keep a
// path's folders from being renamed or replaced while a file is in use.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "foundation/unique_handle.h"

namespace qor::direct::files {

using PinList = std::vector<qor::UniqueKernelHandle>;

// The text rule plus a root on a fixed or removable drive.
bool is_safe_local_path(std::wstring_view path);

// Opens one folder for its attributes and traversal, shared for reading and
// writing but not deleting, refusing a reparse point, and keeps it open in
// `pins`.
bool pin_directory(PinList& pins, const std::wstring& path);

// Pins the drive root and every folder down to the parent of `path`; each
// component must be a safe file name. Pins made before a failure stay in the
// list and close with it.
bool pin_parent_folders(const std::wstring& path, PinList& pins);

}  // namespace qor::direct::files
