// The receive folder "VLN Remote Support" in the user's Downloads folder and
// the new names received files are saved under there.
#pragma once

#include <string>
#include <string_view>

#include "files/local_paths_win.h"

namespace qor::direct::files {

// The probe names joined to a folder to pin the folder itself; never created.
inline constexpr std::wstring_view directory_probe_name = L".vln-directory-check";
inline constexpr std::wstring_view folder_probe_name = L".vln-folder-check";
inline constexpr std::wstring_view receive_folder_name = L"VLN Remote Support";

// The Downloads known folder of the current user, or the empty text.
std::wstring downloads_folder();

// Pins Downloads from the drive root down, creates or reuses the receive
// folder and pins it too. `out` changes only on success.
bool receive_folder_path(const std::wstring& downloads, std::wstring& out, PinList& pins);

// The full path of the first free name of "name", "name (1)" .. "name (999)"
// in `folder`, or the empty text.
std::wstring unique_save_name(const std::wstring& folder, std::string_view utf8_name);

}  // namespace qor::direct::files
