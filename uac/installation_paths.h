// The two installation shapes under Program Files, as path rules:
//   installed     <Program Files>\VLN Remote Support\VLN-Host.exe
//   portable run  <Program Files>\VLN Remote Support Portable\<run id>\VLN-Host.exe
// where the run id is 32 characters of 0-9 and a-f (lower case only).
#pragma once

#include <string>
#include <string_view>

namespace qor::uac {

inline constexpr std::wstring_view kInstalledFolderName = L"VLN Remote Support";
inline constexpr std::wstring_view kPortableFolderName = L"VLN Remote Support Portable";
inline constexpr std::wstring_view kHostImageName = L"VLN-Host.exe";

bool is_run_id(std::wstring_view text) noexcept;

// One backslash between the parts, none added when the left part already
// ends in one; an empty left part gives the right part alone.
std::wstring join_path(std::wstring_view left, std::wstring_view right);

// The run id of an image path in a portable run folder under this Program
// Files folder, or empty. The folder must start with a drive ("C:\"), hold no
// NUL and no "/", and be more than a drive root once trailing backslashes
// are gone; folder and file names compare ignoring ASCII case, the run id
// itself must be lower case.
std::wstring run_id_from_image_path(std::wstring_view image_path, std::wstring_view program_files);

// The installation root for this image: the portable run folder when the
// image lies in one, else the installed folder (whether or not the image is
// really there; the image check decides that).
std::wstring installation_root_for(std::wstring_view image_path, std::wstring_view program_files);

}  // namespace qor::uac
