// The walk of a folder to send: depth-first in the order the file system
// lists each folder, every subfolder pinned, every file opened and held,
// links and other reparse points refused.
#pragma once

#include <string>

#include "files/transfer_engine.h"

namespace qor::direct::files {

// Fills the folder's manifest entries and counts, its file queue (each file
// carrying the folder id and its entry number) and its pins; false with the
// customer's words in `error` at the first refusal.
bool walk_folder(const std::wstring& path, FolderOut230& folder, std::wstring& error);

}  // namespace qor::direct::files
