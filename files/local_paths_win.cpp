#include "files/local_paths_win.h"

#include "files/local_paths.h"
#include "files/safe_names.h"

namespace qor::direct::files {

bool is_safe_local_path(std::wstring_view path) {
    if (path.size() < 3) return false;
    const std::wstring root(path.substr(0, 3));
    const UINT type = GetDriveTypeW(root.c_str());
    if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return false;
    return is_safe_local_path_text(path);
}

// Sharing is checked only against handles that carry more than attribute
// access: FILE_TRAVERSE makes the missing delete sharing hold, so the folder
// cannot be renamed or replaced by a junction while pinned.
bool pin_directory(PinList& pins, const std::wstring& path) {
    qor::UniqueKernelHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.get(), &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    pins.push_back(std::move(folder));
    return true;
}

bool pin_parent_folders(const std::wstring& path, PinList& pins) {
    if (!is_safe_local_path(path)) return false;
    std::wstring reached = path.substr(0, 3);
    if (!pin_directory(pins, reached)) return false;
    const std::size_t last = path.rfind(L'\\');
    std::wstring_view rest = std::wstring_view(path).substr(3, last > 3 ? last - 3 : 0);
    while (!rest.empty()) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring_view component = rest.substr(0, end);
        if (component.empty() || component == L"." || component == L"..") return false;
        if (!safe_file_name(wide_to_utf8(component))) return false;
        if (reached.back() != L'\\') reached.push_back(L'\\');
        reached.append(component);
        if (!pin_directory(pins, reached)) return false;
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
    }
    return true;
}

}  // namespace qor::direct::files
