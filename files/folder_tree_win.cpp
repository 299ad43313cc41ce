#include "files/folder_tree_win.h"

#include <windows.h>

#include <algorithm>

#include "files/incoming_file_win.h"
#include "files/save_names_win.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

class CreatedFolder final : public HeldFolder {
public:
    PinList pins;
};

// A transfer id's length: a file entry's temporary name is this much longer
// than its own.
const std::string kSampleTransferId(32, '0');

}  // namespace

std::wstring entry_path_to_windows(std::string_view path) {
    std::wstring wide = qor::utf8_to_utf16(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

bool create_folder_in(const std::wstring& receive_folder, PinList pins, FolderIn230& folder) {
    const std::wstring root = unique_save_name(receive_folder, folder.manifest.root);
    if (root.empty()) return false;
    // Every path is checked before anything is made: a file's temporary
    // path as well as its own, and room for the probe in each subfolder.
    const std::wstring probe = L"\\" + std::wstring(folder_probe_name);
    for (const FolderEntry& entry : folder.manifest.entries) {
        const std::wstring path = root + L"\\" + entry_path_to_windows(entry.path);
        const bool fits = entry.directory ? is_safe_local_path(path + probe)
                                          : is_safe_local_path(path) &&
                                                is_safe_local_path(temporary_path_for(path, kSampleTransferId));
        if (!fits) return false;
    }
    if (!is_safe_local_path(root + probe) || !CreateDirectoryW(root.c_str(), nullptr) ||
        !pin_parent_folders(root + probe, pins)) {
        return false;
    }
    auto held = std::make_unique<CreatedFolder>();
    held->pins = std::move(pins);
    folder.folder_path = root;
    for (const FolderEntry& entry : folder.manifest.entries) {
        if (!entry.directory) continue;
        // Its parent is pinned already: the manifest declares parents first.
        const std::wstring path = root + L"\\" + entry_path_to_windows(entry.path);
        if (!CreateDirectoryW(path.c_str(), nullptr) || !pin_directory(held->pins, path)) {
            folder.pins = std::move(held);
            return false;
        }
    }
    folder.pins = std::move(held);
    return true;
}

bool create_folder(FolderIn230& folder) {
    PinList pins;
    std::wstring receive;
    if (!receive_folder_path(downloads_folder(), receive, pins)) return false;
    return create_folder_in(receive, std::move(pins), folder);
}

std::unique_ptr<IncomingFile> open_folder_entry(const FolderIn230& folder, const FolderEntry& entry,
                                                const std::string& id, IncomingRefusal& why) {
    why = IncomingRefusal::unsafe_path;
    const std::wstring target = folder.folder_path + L"\\" + entry_path_to_windows(entry.path);
    if (folder.folder_path.empty() || !is_safe_local_path(target)) return nullptr;
    const std::size_t slash = target.rfind(L'\\');
    return open_incoming_file_at(target.substr(0, slash), target, {}, id, why);
}

}  // namespace qor::direct::files
