// A received folder on disk: the new folder with a free name in the receive
// folder and every subfolder of its manifest, all created new and pinned
// before the folder is accepted, and the temporary file of each entry at
// its final place.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "files/local_paths_win.h"
#include "files/transfer_engine.h"

namespace qor::direct::files {

// An entry's manifest path in Windows form ("/" becomes "\").
std::wstring entry_path_to_windows(std::string_view path);

// Makes the folder in Downloads\VLN Remote Support.
bool create_folder(FolderIn230& folder);

// The same in a receive folder the caller prepared and pinned (tests use a
// folder of their own).
bool create_folder_in(const std::wstring& receive_folder, PinList pins, FolderIn230& folder);

// The temporary file of transfer `id` for a file entry of the folder.
std::unique_ptr<IncomingFile> open_folder_entry(const FolderIn230& folder, const FolderEntry& entry,
                                                const std::string& id, IncomingRefusal& why);

}  // namespace qor::direct::files
