#include "update/update_pins_win.h"

#include <tlhelp32.h>

#include <algorithm>

#include "update/update_failure.h"
#include "update/update_pipes_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;

constexpr DWORD kChainAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
constexpr DWORD kChainShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kChainFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr std::size_t kReadPiece = 1048576;
constexpr std::size_t kSweepEntries = 64;

Handle open_chain_folder(const std::wstring& path) {
    return Handle(::CreateFileW(path.c_str(), kChainAccess, kChainShare, nullptr, OPEN_EXISTING, kChainFlags, nullptr));
}

bool budget_spent(ULONGLONG start_tick) { return ::GetTickCount64() - start_tick >= kCleanupBudgetMs; }
void refuse_unless(bool ok) { require_text(ok, kCleanupDeferred); }

// "C:\a\b" → "C:\a" → "C:\"; the root is its own parent.
std::wstring parent_folder(const std::wstring& path) {
    if (path.size() <= 3) return path;
    std::wstring parent(parent_of(path));
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
    return parent;
}

// Lists the directory through the handle that is held, so the check is of
// the very folder that is deleted next.
bool folder_is_empty(HANDLE folder) {
    alignas(8) std::uint8_t buffer[4096];
    FILE_INFO_BY_HANDLE_CLASS information_class = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, information_class, buffer, sizeof(buffer))) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) return true;
            throw Failure(static_cast<int>(error));
        }
        information_class = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") return false;
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

bool is_absolute_drive_path(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' && path.rfind(L"\\\\", 0) != 0;
}

}  // namespace

void require_handle_path(HANDLE object, const std::wstring& path, bool directory) {
    BY_HANDLE_FILE_INFORMATION info{};
    refuse_unless(::GetFileInformationByHandle(object, &info) != 0);
    refuse_unless((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    refuse_unless(((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory);
    refuse_unless(same_name(final_path_of_handle(object), path));
}

FolderChain pin_folder_chain(const std::wstring& folder) {
    require_text(is_absolute_drive_path(folder), kValidationFailed);
    FolderChain chain;
    std::wstring current = folder;
    for (;;) {
        const DWORD attributes = ::GetFileAttributesW(current.c_str());
        require_text(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0,
                     kValidationFailed);
        Handle handle = open_chain_folder(current);
        require_text(handle.valid(), kValidationFailed);
        require_handle_path(handle.get(), current, true);
        chain.push_back(std::move(handle));
        const std::wstring parent = parent_folder(current);
        if (parent == current) break;
        current = parent;
    }
    return chain;
}

FolderChain pin_cleanup_chain(const std::wstring& folder) {
    check_local_path(folder + L"\\cleanup-path-check");
    std::vector<std::wstring> paths;
    for (std::wstring current = folder;;) {
        paths.push_back(current);
        const std::wstring parent = parent_folder(current);
        if (parent == current) break;
        current = parent;
    }
    std::reverse(paths.begin(), paths.end());
    FolderChain chain;
    for (const std::wstring& path : paths) {
        Handle handle = open_chain_folder(path);
        refuse_unless(handle.valid());
        require_handle_path(handle.get(), path, true);
        chain.push_back(std::move(handle));
    }
    return chain;
}

CleanupFile read_cleanup_file(const std::wstring& path, std::size_t limit, ULONGLONG start_tick, bool exclusive) {
    refuse_unless(!budget_spent(start_tick));
    CleanupFile result;
    result.file.reset(::CreateFileW(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, exclusive ? 0 : FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    refuse_unless(result.file.valid());
    require_handle_path(result.file.get(), path, false);
    BY_HANDLE_FILE_INFORMATION info{};
    refuse_unless(::GetFileInformationByHandle(result.file.get(), &info) != 0);
    refuse_unless(info.nNumberOfLinks == 1 && info.nFileSizeHigh == 0 && info.nFileSizeLow <= limit &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0);
    result.bytes.resize(info.nFileSizeLow);
    std::size_t done = 0;
    while (done < result.bytes.size()) {
        refuse_unless(!budget_spent(start_tick));
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(result.bytes.size() - done, kReadPiece));
        refuse_unless(::ReadFile(result.file.get(), result.bytes.data() + done, want, &got, nullptr) != 0 && got != 0);
        done += got;
    }
    return result;
}

void require_image_not_running(const std::wstring& program_path, ULONGLONG start_tick) {
    refuse_unless(!budget_spent(start_tick));
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    refuse_unless(snapshot.valid());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    refuse_unless(::Process32FirstW(snapshot.get(), &entry) != 0);
    const std::wstring_view name = file_name_of(program_path);
    const DWORD self = ::GetCurrentProcessId();
    do {
        if (entry.th32ProcessID != self && same_name(entry.szExeFile, name)) {
            Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
            refuse_unless(process.valid());
            const DWORD waited = ::WaitForSingleObject(process.get(), 0);
            refuse_unless(waited == WAIT_OBJECT_0 || waited == WAIT_TIMEOUT);
            if (waited == WAIT_TIMEOUT) {
                std::wstring image(32768, L'\0');
                DWORD length = 32768;
                refuse_unless(::QueryFullProcessImageNameW(process.get(), 0, image.data(), &length) != 0 &&
                              length >= 1 && length <= 32767);
                image.resize(length);
                if (image.rfind(L"\\\\?\\", 0) == 0) image.erase(0, 4);
                refuse_unless(!same_name(image, program_path));
            }
        }
        refuse_unless(!budget_spent(start_tick));
    } while (::Process32NextW(snapshot.get(), &entry));
    refuse_unless(::GetLastError() == ERROR_NO_MORE_FILES);
}

void require_helper_finished(DWORD process_id, std::uint64_t creation_time) {
    Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return;
        throw Failure(static_cast<int>(error));
    }
    if (process_creation_time(process.get()) != creation_time) return;
    require(::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0, 170);
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code)) throw Failure(static_cast<int>(::GetLastError()));
    if (exit_code != 0) throw Failure(static_cast<int>(exit_code));
}

void remove_empty_folder(const std::wstring& folder, FolderChain& chain, const std::wstring& user_sid,
                         bool admin_only) {
    require(!chain.empty(), 13);
    BY_HANDLE_FILE_INFORMATION pinned{};
    if (!::GetFileInformationByHandle(chain.front().get(), &pinned)) throw Failure(static_cast<int>(::GetLastError()));
    chain.front().reset();
    Handle handle(::CreateFileW(folder.c_str(), DELETE | READ_CONTROL | FILE_LIST_DIRECTORY, kChainShare, nullptr,
                                OPEN_EXISTING, kChainFlags, nullptr));
    if (!handle) throw Failure(static_cast<int>(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION now{};
    if (!::GetFileInformationByHandle(handle.get(), &now)) throw Failure(static_cast<int>(::GetLastError()));
    require(now.dwVolumeSerialNumber == pinned.dwVolumeSerialNumber && now.nFileIndexHigh == pinned.nFileIndexHigh &&
                now.nFileIndexLow == pinned.nFileIndexLow && same_name(final_path_of_handle(handle.get()), folder),
            13);
    if (admin_only) {
        require_admin_only_folder(handle.get(), folder);
    } else {
        require_private_folder_acl(handle.get(), user_sid);
    }
    require(folder_is_empty(handle.get()), 13);
    delete_on_close(handle.get());
}

std::size_t sweep_state_folder(std::string_view role, std::string_view version, const ReleaseCheck& release_check) {
    std::size_t removed = 0;
    try {
        const std::wstring folder = state_folder(role, nullptr);
        if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES &&
            (::GetLastError() == ERROR_FILE_NOT_FOUND || ::GetLastError() == ERROR_PATH_NOT_FOUND)) {
            return 0;
        }
        Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
        require_private_folder(folder, token_user_sid(token.get()));
        FolderChain chain = pin_folder_chain(folder);
        const ULONGLONG start = ::GetTickCount64();
        WIN32_FIND_DATAW entry{};
        qor::UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
        if (!find) return 0;
        std::size_t seen = 0;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            if (++seen > kSweepEntries || budget_spent(start)) break;
            std::string narrow;
            try {
                narrow = to_utf8(name);
            } catch (...) {
                // A name that is not valid text is no staging folder.
                continue;
            }
            if (!is_nonce(narrow)) continue;
            try {
                cleanup_staging_folder(folder + L"\\" + name, role, version, release_check);
                ++removed;
            } catch (...) {
                // This folder stays for a later run; the others are still examined.
            }
        } while (::FindNextFileW(find.get(), &entry));
    } catch (...) {
        // A state folder that cannot be checked or listed keeps every
        // staging folder for a later run.
    }
    return removed;
}

}  // namespace vlupdate::core220
