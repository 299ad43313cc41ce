#include "files/folder_walk_win.h"

#include <windows.h>

#include "files/local_paths.h"
#include "files/local_paths_win.h"
#include "files/outgoing_file_win.h"
#include "files/save_names_win.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

class WalkedFolder final : public HeldFolder {
public:
    PinList pins;
};

struct FindCloser {
    HANDLE find;
    ~FindCloser() { FindClose(find); }
};

bool enumerate_folder(const std::wstring& path, const std::string& prefix, FolderOut230& folder, PinList& pins,
                      std::wstring& error, const ListFolder& list) {
    // The top folder is pinned from the drive root down; each subfolder below
    // it is opened alone, its parents being pinned already.
    const bool pinned = prefix.empty() ? pin_parent_folders(path + L"\\" + std::wstring(folder_probe_name), pins)
                                       : pin_directory(pins, path);
    if (!pinned) {
        error = L"폴더의 로컬 경로 또는 접근 권한을 확인하지 못했습니다. 링크·공유 경로는 보낼 수 없습니다.";
        return false;
    }
    const auto take = [&](const ListedItem& item) {
        const std::wstring& name = item.name;
        const std::string utf8 = wide_to_utf8(name);
        const std::string relative = prefix.empty() ? utf8 : prefix + "/" + utf8;
        const std::wstring full = path + L"\\" + name;
        if (utf8.empty() || !is_valid_relative_path(relative) || item.own_attributes == INVALID_FILE_ATTRIBUTES ||
            ((item.listed_attributes | item.own_attributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            error = L"폴더에 지원하지 않는 이름·긴 경로·링크가 있습니다. 이번 폴더는 추가하지 않았습니다.";
            return false;
        }
        FolderManifest& manifest = folder.manifest;
        if (item.listed_attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (manifest.folders >= max_folder_folders) {
                error = L"한 폴더 전송의 하위 폴더 한도는 루트 포함 128개입니다.";
                return false;
            }
            ++manifest.folders;
            manifest.entries.push_back({relative, true, 0});
            return enumerate_folder(full, relative, folder, pins, error, list);
        }
        if (manifest.files >= max_folder_files) {
            error = L"한 폴더 전송의 파일 한도는 256개입니다.";
            return false;
        }
        std::unique_ptr<FileState> file = open_outgoing_file(full, folder.session, folder.route_epoch, error);
        if (!file) return false;
        if (file->size > max_folder_bytes - manifest.total) {
            error = L"폴더 전체 전송 용량은 64 GiB까지입니다.";
            return false;
        }
        file->folder_id = folder.id;
        file->folder_entry = manifest.entries.size();
        manifest.entries.push_back({relative, false, file->size});
        ++manifest.files;
        manifest.total += file->size;
        folder.file_queue.push_back(std::move(file));
        return true;
    };
    const FolderListing listing = list(path, take);
    if (listing == FolderListing::stopped) return false;
    if (listing == FolderListing::unreadable) {
        error = L"폴더의 파일 목록을 읽지 못했습니다.";
        return false;
    }
    if (listing == FolderListing::read) return true;
    error = L"폴더 목록을 끝까지 읽지 못했습니다. 이번 폴더는 추가하지 않았습니다.";
    return false;
}

}  // namespace

FolderListing list_folder(const std::wstring& folder, const VisitItem& visit) {
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? FolderListing::read : FolderListing::unreadable;
    }
    const FindCloser closer{find};
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (!visit({name, found.dwFileAttributes, GetFileAttributesW((folder + L"\\" + name).c_str())})) {
            return FolderListing::stopped;
        }
    } while (FindNextFileW(find, &found));
    return GetLastError() == ERROR_NO_MORE_FILES ? FolderListing::read : FolderListing::incomplete;
}

bool walk_folder(const std::wstring& path, FolderOut230& folder, std::wstring& error) {
    return walk_folder_listed(path, folder, error, list_folder);
}

bool walk_folder_listed(const std::wstring& path, FolderOut230& folder, std::wstring& error, const ListFolder& list) {
    auto held = std::make_unique<WalkedFolder>();
    folder.manifest.entries.clear();
    folder.manifest.files = 0;
    folder.manifest.folders = 1;
    folder.manifest.total = 0;
    const bool walked = enumerate_folder(path, "", folder, held->pins, error, list);
    folder.pins = std::move(held);
    return walked;
}

}  // namespace qor::direct::files
