#include "portable/run_folder_win.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <optional>

#include "portable/launcher_failure.h"
#include "portable/payload_win.h"
#include "portable/run_folder_acl.h"
#include "uac/trust_facts.h"
#include "foundation/utilities.h"

namespace fs = std::filesystem;
namespace sd = qor::uac::sd;

namespace {

constexpr DWORD long_path_chars = 32768;

class SystemRunFolderSecurity final : public RunFolderSecurity {
public:
    std::uint32_t read(HANDLE object, sd::SecurityDescriptor& out) override {
        std::uint32_t error = 0;
        return qor::uac::system_security_reader().read(object, out, error) ? 0 : (error ? error : 13);
    }
    void created_with(HANDLE, std::wstring_view) override {}
};

HANDLE open_folder_pin(const fs::path& path) {
    return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

HANDLE open_file_pin(const fs::path& path, DWORD sharing) {
    return CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, sharing, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Deletes a half-placed file through its own handle unless dismissed.
class DeleteOnFailure {
public:
    explicit DeleteOnFailure(HANDLE file) : file_(file) {}
    ~DeleteOnFailure() {
        if (!file_) return;
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(file_, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    void dismiss() { file_ = nullptr; }

private:
    HANDLE file_;
};

// Creates with the descriptor of `sddl`, not inheritable.
struct SecurityAttributes {
    explicit SecurityAttributes(const wchar_t* sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
            throw_failure(L"임시 보호 폴더 권한을 준비하지 못했습니다.", GetLastError());
        }
        attributes = {sizeof(attributes), descriptor, FALSE};
    }
    ~SecurityAttributes() { LocalFree(descriptor); }
    SecurityAttributes(const SecurityAttributes&) = delete;
    SecurityAttributes& operator=(const SecurityAttributes&) = delete;

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

}  // namespace

RunFolderSecurity& system_run_folder_security() {
    static SystemRunFolderSecurity security;
    return security;
}

fs::path program_files_folder() {
    PWSTR raw = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &raw);
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, CoTaskMemFree);
    if (FAILED(result)) throw_failure(L"Windows 보호 폴더를 확인하지 못했습니다.", static_cast<std::uint32_t>(result) & 0xFFFF);
    return fs::path(raw);
}

fs::path launcher_program_path() {
    std::wstring buffer(long_path_chars, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), long_path_chars);
    if (length == 0 || length >= long_path_chars) {
        throw_failure(L"실행 파일 위치를 확인하지 못했습니다.", GetLastError());
    }
    buffer.resize(length);
    return fs::path(buffer);
}

std::wstring handle_final_path(HANDLE handle) {
    std::wstring buffer(long_path_chars, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), long_path_chars, 0);
    if (length == 0 || length >= long_path_chars) {
        throw_failure(L"실제 파일 경로를 확인하지 못했습니다.", GetLastError());
    }
    buffer.resize(length);
    if (buffer.starts_with(L"\\\\?\\")) buffer.erase(0, 4);
    return buffer;
}

void check_pinned_path(HANDLE handle, const fs::path& path, bool is_folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) throw_failure(L"파일 정보를 확인하지 못했습니다.", GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        throw_failure(L"실행 경로에 연결 폴더 또는 연결 파일이 있어 사용할 수 없습니다.", 5);
    }
    if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != is_folder) {
        throw_failure(L"실행 경로의 파일·폴더 종류가 달라 사용할 수 없습니다.", 5);
    }
    if (!is_folder && info.nNumberOfLinks != 1) throw_failure(L"실행 파일에 다른 하드 링크가 있어 사용할 수 없습니다.", 5);
    if (!qor::same_windows_name(handle_final_path(handle), path.wstring())) {
        throw_failure(L"실제 실행 경로가 요청한 경로와 달라 사용할 수 없습니다.", 5);
    }
}

void check_protected_acl(HANDLE handle, bool strict, std::wstring_view user_sid, RunFolderSecurity& security) {
    sd::SecurityDescriptor descriptor;
    if (const std::uint32_t result = security.read(handle, descriptor); result != 0) {
        throw_failure(L"보호 폴더 권한을 확인하지 못했습니다.", result);
    }
    bool ok = true;
    std::optional<sd::Sid> user;
    if (!user_sid.empty()) {
        user = sd::parse_sid_text(std::string(user_sid.begin(), user_sid.end()));
        ok = user.has_value();
    }
    if (!ok || !is_protected_acl(descriptor, strict, user)) {
        throw_failure(L"보호 폴더 권한이 안전하지 않아 실행 또는 정리하지 않습니다.", 5);
    }
}

void require_local_path(const fs::path& path) {
    const std::wstring text = path.wstring();
    const std::wstring root = path.root_name().wstring();
    if (!path.is_absolute() || text.starts_with(L"\\") || root.starts_with(L"\\")) {
        throw_failure(L"실행 파일을 고객 PC의 로컬 폴더에 내려받아 실행해 주세요.", 161);
    }
}

FolderPins pin_path_chain(const fs::path& path, bool check_acl, RunFolderSecurity& security) {
    require_local_path(path);
    FolderPins pins;
    fs::path prefix = path.root_path();
    for (const auto& component : path.relative_path()) {
        if (component.empty()) continue;  // a trailing separator
        if (component == L"." || component == L"..") throw_failure(L"폴더 경로가 올바르지 않습니다.", 161);
        prefix /= component;
        qor::UniqueKernelHandle pin(open_folder_pin(prefix));
        if (!pin) throw_failure(L"실행 경로를 고정하지 못했습니다.", GetLastError());
        check_pinned_path(pin.get(), prefix, true);
        if (check_acl) check_protected_acl(pin.get(), false, L"", security);
        pins.push_back(std::move(pin));
    }
    return pins;
}

qor::UniqueKernelHandle open_protected_folder(const fs::path& path, const wchar_t* sddl, bool must_create,
                                              std::wstring_view user_sid, RunFolderSecurity& security,
                                              bool* created_here) {
    bool created = false;
    if (sddl) {
        SecurityAttributes attributes(sddl);
        if (CreateDirectoryW(path.c_str(), &attributes.attributes)) {
            created = true;
            if (created_here) *created_here = true;
        } else {
            const DWORD error = GetLastError();
            if (must_create || error != ERROR_ALREADY_EXISTS) {
                throw_failure(L"임시 보호 폴더를 새로 만들지 못했습니다. 기존 폴더는 재사용하지 않습니다.", error);
            }
        }
    }
    qor::UniqueKernelHandle folder(open_folder_pin(path));
    if (!folder) throw_failure(L"임시 보호 폴더를 열지 못했습니다.", GetLastError());
    if (created) security.created_with(folder.get(), sddl);
    check_pinned_path(folder.get(), path, true);
    check_protected_acl(folder.get(), true, user_sid, security);
    return folder;
}

qor::UniqueKernelHandle place_embedded_file(const fs::path& run_folder, const EmbeddedFile& row, const wchar_t* sddl,
                                            RunFolderSecurity& security) {
    const ResourceView view = check_embedded_resource(row);
    const fs::path path = run_folder / fs::path(row.relative_path);
    {
        SecurityAttributes attributes(sddl);
        qor::UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, 0,
                                                 &attributes.attributes, CREATE_NEW,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) {
            throw_failure(L"내장 파일을 새로 배치하지 못했습니다. 기존 파일은 덮어쓰지 않습니다.", GetLastError());
        }
        security.created_with(file.get(), sddl);
        DeleteOnFailure guard(file.get());
        check_pinned_path(file.get(), path, false);
        check_protected_acl(file.get(), true, L"", security);
        DWORD written = 0;
        if (!WriteFile(file.get(), view.bytes, view.size, &written, nullptr) || written != view.size ||
            !FlushFileBuffers(file.get())) {
            const DWORD error = GetLastError();
            throw_failure(L"내장 파일 저장을 완료하지 못했습니다.", error ? error : ERROR_WRITE_FAULT);
        }
        verify_open_file(file.get(), row.digest);
        guard.dismiss();
    }
    qor::UniqueKernelHandle pinned = pin_placed_file(path, true, L"", security);
    verify_open_file(pinned.get(), row.digest);
    return pinned;
}

qor::UniqueKernelHandle pin_placed_file(const fs::path& path, bool check_acl, std::wstring_view user_sid,
                                        RunFolderSecurity& security) {
    qor::UniqueKernelHandle file(open_file_pin(path, FILE_SHARE_READ));
    if (!file) throw_failure(L"실행 파일을 안전하게 고정하지 못했습니다.", GetLastError());
    check_pinned_path(file.get(), path, false);
    if (check_acl) check_protected_acl(file.get(), true, user_sid, security);
    return file;
}

SourceImagePin::Opened SourceImagePin::open(const fs::path& path, bool allow_reopen) {
    Opened opened;
    opened.handle.reset(open_file_pin(path, FILE_SHARE_READ));
    if (opened.handle) return opened;
    opened.error = GetLastError();
    if (opened.error != ERROR_SHARING_VIOLATION || !allow_reopen) return opened;
    opened.handle.reset(open_file_pin(path, FILE_SHARE_READ | FILE_SHARE_DELETE));
    opened.error = opened.handle ? 0 : GetLastError();
    opened.repin_pending = opened.handle.valid();
    return opened;
}

bool SourceImagePin::repin() {
    if (!repin_pending_) return true;
    qor::UniqueKernelHandle fresh(open_file_pin(path_, FILE_SHARE_READ));
    if (!fresh) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return false;
        throw_failure(L"업데이트 후 실행 파일을 다시 고정하지 못했습니다.", error);
    }
    check_pinned_path(fresh.get(), path_, false);
    BY_HANDLE_FILE_INFORMATION old_info{}, new_info{};
    if (!GetFileInformationByHandle(handle_.get(), &old_info) || !GetFileInformationByHandle(fresh.get(), &new_info) ||
        old_info.dwVolumeSerialNumber != new_info.dwVolumeSerialNumber ||
        old_info.nFileIndexHigh != new_info.nFileIndexHigh || old_info.nFileIndexLow != new_info.nFileIndexLow) {
        throw_failure(L"업데이트 후 실행 파일이 변경되었습니다.", 5);
    }
    handle_ = std::move(fresh);
    repin_pending_ = false;
    return true;
}
