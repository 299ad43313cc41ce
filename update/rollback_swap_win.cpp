#include "update/rollback_swap_win.h"

#include <vector>

#include "update/update_failure.h"

namespace vlupdate::core220 {

void rename_by_handle(HANDLE file, const std::wstring& new_path) {
    check_local_path(new_path);
    require(!new_path.empty() && new_path.size() <= 32759, 13);
    const std::size_t name_bytes = new_path.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(new_path.begin(), new_path.end(), info->FileName);
    if (!::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        throw native220::Failure(static_cast<int>(::GetLastError()));
    }
}

Handle open_previous_program(const std::wstring& previous_path) {
    return open_checked_file(previous_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

void restore_previous_program(const std::wstring& target, const std::wstring& previous_path,
                              const std::wstring& original_copy_path, const std::wstring& failed_path,
                              Handle& new_file, HANDLE previous, Handle& original_copy, std::string_view old_hash,
                              std::string_view new_hash) {
    // 1-3. The source: previous.exe when it is still the old program, else
    // the original copy.
    Handle reopened;
    if (previous && previous != INVALID_HANDLE_VALUE) {
        reopened.reset(::ReOpenFile(previous, GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_FLAG_OPEN_REPARSE_POINT));
        try {
            if (reopened.valid()) verify_file_handle(reopened.get(), previous_path, old_hash);
        } catch (...) {
            // A previous.exe that fails its check is never used; the
            // original copy takes its place.
            reopened.reset();
        }
    }
    const bool from_copy = !reopened.valid();
    HANDLE source = from_copy ? original_copy.get() : reopened.get();
    require(source != nullptr && source != INVALID_HANDLE_VALUE, 13);
    if (from_copy) verify_file_handle(source, original_copy_path, old_hash);
    // 4-5. The new file out of the way.
    if (new_file.valid()) {
        verify_file_handle(new_file.get(), target, new_hash);
        require(path_absent(failed_path), 13);
        rename_by_handle(new_file.get(), failed_path);
    } else {
        require(path_absent(target), 13);
    }
    require(path_absent(target), 13);
    // 6-7. The old program back under its name.
    rename_by_handle(source, target);
    verify_file_handle(source, target, old_hash);
    if (from_copy) original_copy.reset();
    new_file.reset();
}

}  // namespace vlupdate::core220
