#include "uac/installation.h"

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <new>

#include "foundation/unique_handle.h"
#include "reboot/verified_resume_state.h"
#include "uac/installation_paths.h"
#include "uac/security_assessment.h"
#include "foundation/utilities.h"

namespace qor::uac {
namespace {

constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT kHandleError = static_cast<HRESULT>(0x80070006);  // E_HANDLE
constexpr DWORD kDontVerify = 0x4000;                                // KF_FLAG_DONT_VERIFY

// The calling thread's trace of its last lookup with a status.
thread_local ProgramFilesDetail t_trace;

std::uint32_t error_of(HRESULT result) {
    const auto bits = static_cast<std::uint32_t>(result);
    if ((bits & 0x1FFF0000u) == 0x00070000u && (bits & 0xFFFFu) != 0) return bits & 0xFFFFu;
    return ERROR_GEN_FAILURE;
}

void copy_trace(const ProgramFilesDetail& from, ProgramFilesDetail& to) {
    to.comAttempted = from.comAttempted;
    to.queryAttempted = from.queryAttempted;
    to.retryAttempted = from.retryAttempted;
    to.retrySucceeded = from.retrySucceeded;
    to.comResult = from.comResult;
    to.queryResult = from.queryResult;
    to.retryResult = from.retryResult;
}

struct CoTaskString {
    PWSTR text = nullptr;
    ~CoTaskString() { reset(); }
    void reset() {
        if (text) CoTaskMemFree(text);
        text = nullptr;
    }
};

std::wstring lookup_program_files(ProgramFilesDetail& detail) {
    detail.comAttempted = true;
    detail.comResult = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(detail.comResult) && detail.comResult != RPC_E_CHANGED_MODE) {
        detail.stage = 1;
        detail.win32Error = error_of(detail.comResult);
        return {};
    }
    struct ComScope {
        bool balance;
        ~ComScope() {
            if (balance) CoUninitialize();
        }
    } com{SUCCEEDED(detail.comResult)};

    CoTaskString path;
    detail.queryAttempted = true;
    detail.queryResult = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path.text);
    HRESULT result = detail.queryResult;
    if (result == kHandleError) {
        // Some Windows builds refuse the verified query with E_HANDLE although
        // the folder exists; the unverified query still names it.
        path.reset();
        detail.retryAttempted = true;
        detail.retryResult = SHGetKnownFolderPath(FOLDERID_ProgramFiles, kDontVerify, nullptr, &path.text);
        if (SUCCEEDED(detail.retryResult) && path.text && path.text[0] != L'\0') {
            detail.retrySucceeded = true;
            result = S_OK;
        } else {
            path.reset();
        }
    }
    if (FAILED(result)) {
        detail.stage = 2;
        detail.win32Error = error_of(result);
        return {};
    }
    if (!path.text || path.text[0] == L'\0') {
        detail.stage = 3;
        detail.win32Error = ERROR_INVALID_DATA;
        return {};
    }
    return std::wstring(path.text);
}

// The Program Files folder of this process: the verified resume state's
// while it holds, else the shell's.
std::wstring current_program_files(ProgramFilesDetail* detail) {
    if (auto verified = host::reboot::root229::Verified::program_files()) {
        SetLastError(0);
        return *verified;
    }
    return program_files_folder(detail);
}

std::wstring own_image_path() { return process_image_path(GetCurrentProcess()); }

std::wstring parent_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring program_files_folder(ProgramFilesDetail* detail) {
    ProgramFilesDetail local;
    std::wstring result;
    try {
        result = lookup_program_files(local);
    } catch (const std::bad_alloc&) {
        local.stage = 0;
        local.win32Error = ERROR_NOT_ENOUGH_MEMORY;
        result.clear();
    } catch (...) {
        local.stage = 0;
        local.win32Error = ERROR_GEN_FAILURE;
        result.clear();
    }
    if (detail) *detail = local;
    SetLastError(local.win32Error);
    return result;
}

void reset_program_files_detail() { t_trace = ProgramFilesDetail{}; }

ProgramFilesDetail program_files_detail() { return t_trace; }

std::wstring portable_run_id(ProgramFilesDetail* status) {
    if (status) {
        status->stage = 0;
        status->win32Error = 0;
        reset_program_files_detail();
    }
    std::wstring program_files;
    if (auto verified = host::reboot::root229::Verified::program_files()) {
        program_files = *verified;
    } else {
        ProgramFilesDetail lookup;
        program_files = program_files_folder(&lookup);
        if (status) copy_trace(lookup, t_trace);
        if (program_files.empty()) {
            if (status) {
                status->stage = lookup.stage >= 1 && lookup.stage <= 3 ? lookup.stage : 0;
                status->win32Error = lookup.win32Error;
            }
            return {};
        }
    }
    std::uint32_t error = 0;
    const std::wstring image = process_image_path(GetCurrentProcess(), &error);
    if (image.empty()) {
        const std::uint32_t reported = error ? error : ERROR_INVALID_DATA;
        if (status) {
            status->stage = 4;
            status->win32Error = reported;
        }
        SetLastError(reported);
        return {};
    }
    std::wstring run_id = run_id_from_image_path(image, program_files);
    if (run_id.empty() && status) status->stage = 5;
    SetLastError(0);
    return run_id;
}

bool is_portable_instance() { return !portable_run_id().empty(); }

bool check_portable_instance(ProgramFilesDetail& status) { return !portable_run_id(&status).empty(); }

std::wstring installation_root() {
    const std::wstring program_files = current_program_files(nullptr);
    if (program_files.empty()) return {};
    std::uint32_t error = 0;
    const std::wstring image = process_image_path(GetCurrentProcess(), &error);
    if (image.empty()) {
        SetLastError(error ? error : ERROR_INVALID_DATA);
        return {};
    }
    SetLastError(0);
    return installation_root_for(image, program_files);
}

std::wstring expected_host_image_path() { return join_path(installation_root(), kHostImageName); }

bool is_expected_host_image(TrustFacts& facts) {
    const std::wstring root = installation_root();
    if (root.empty()) return false;
    std::uint32_t error = 0;
    const std::wstring image = process_image_path(GetCurrentProcess(), &error);
    if (image.empty()) {
        SetLastError(error ? error : ERROR_INVALID_DATA);
        return false;
    }
    if (!same_windows_name(image, join_path(root, kHostImageName))) {
        SetLastError(0);
        return false;
    }
    return installation_is_protected(facts);
}

bool is_expected_host_image() { return is_expected_host_image(system_trust_facts()); }

bool installation_is_protected(TrustFacts& facts) {
    const std::wstring program_files = current_program_files(nullptr);
    if (program_files.empty()) return false;
    const std::wstring image = own_image_path();
    if (image.empty()) return false;
    const std::wstring root = installation_root_for(image, program_files);
    const bool portable = !run_id_from_image_path(image, program_files).empty();
    const std::wstring parent = parent_of(root);
    if (parent.empty() || !is_protected_path(parent, ObjectKind::folder, facts)) return false;
    if (portable && !is_protected_path(parent_of(parent), ObjectKind::folder, facts)) return false;
    return is_protected_path(root, ObjectKind::folder, facts) &&
           is_protected_path(join_path(root, kHostImageName), ObjectKind::file, facts);
}

bool is_protected_path(const std::wstring& path, ObjectKind kind, TrustFacts& facts) {
    const bool folder = kind == ObjectKind::folder;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
    // The link itself is examined, never what it points to.
    const UniqueKernelHandle object(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
    if (!object) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object.get(), &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
    if (!folder && info.nNumberOfLinks != 1) return false;
    sd::SecurityDescriptor descriptor;
    std::uint32_t error = 0;
    if (!facts.security.read(object.get(), descriptor, error)) return false;
    return sd::assess(descriptor, sd::kInstallationPolicy).trusted();
}

bool is_protected_path(const std::wstring& path, ObjectKind kind) {
    return is_protected_path(path, kind, system_trust_facts());
}

bool is_trusted_owner_sid(PSID sid) {
    if (!sid || !IsValidSid(sid)) return false;
    const auto parsed = sd::parse_sid_bytes(std::span(static_cast<const std::uint8_t*>(sid), GetLengthSid(sid)));
    return parsed && sd::is_in(sd::kLocalSystem | sd::kAdministrators | sd::kTrustedInstaller, *parsed);
}

std::wstring process_image_path(HANDLE process, std::uint32_t* error) {
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
        if (error) *error = GetLastError();
        return {};
    }
    path.resize(length);
    return path;
}

bool runs_expected_host_image(HANDLE process) {
    const std::wstring image = process_image_path(process);
    return !image.empty() && same_windows_name(image, expected_host_image_path());
}

bool is_elevated_administrator(HANDLE process, TrustFacts& facts) {
    TokenFacts token;
    std::uint32_t error = 0;
    return facts.processes.token(process, token, error) && is_elevated_administrator(token);
}

bool is_elevated_administrator(HANDLE process) { return is_elevated_administrator(process, system_trust_facts()); }

bool is_local_system_process(HANDLE process, TrustFacts& facts) {
    TokenFacts token;
    std::uint32_t error = 0;
    return facts.processes.token(process, token, error) && is_local_system(token);
}

bool is_local_system_process(HANDLE process) { return is_local_system_process(process, system_trust_facts()); }

std::vector<std::uint8_t> query_token_information(HANDLE token, TOKEN_INFORMATION_CLASS information_class) {
    DWORD size = 0;
    GetTokenInformation(token, information_class, nullptr, 0, &size);
    if (size == 0 || size > 65536) return {};
    std::vector<std::uint8_t> buffer(size, 0);
    if (!GetTokenInformation(token, information_class, buffer.data(), size, &size)) return {};
    return buffer;
}

std::wstring token_user_sid_string(HANDLE token) {
    const std::vector<std::uint8_t> user = query_token_information(token, TokenUser);
    if (user.size() < sizeof(TOKEN_USER)) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text)) return {};
    const UniqueLocal text_owner(text);
    return std::wstring(text);
}

bool enable_privilege(const wchar_t* privilege_name) {
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put())) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, privilege_name, &privileges.Privileges[0].Luid)) return false;
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr)) return false;
    // ERROR_NOT_ALL_ASSIGNED: the call succeeded but the token lacks the privilege.
    return GetLastError() == ERROR_SUCCESS;
}

}  // namespace qor::uac
