#include "reboot/trust_probes.h"

#include <sddl.h>

#include "reboot/protected_handle.h"
#include "uac/security_assessment.h"
#include "foundation/utilities.h"

namespace qor::host::reboot {

namespace {
constexpr DWORD kPathBuffer = 32768;

bool starts_with(const std::wstring& text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && std::wstring_view(text).substr(0, prefix.size()) == prefix;
}

}  // namespace

bool same_path_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && a.size() < kPathBuffer && qor::same_windows_name(a, b);
}

std::wstring final_path_name(HANDLE object) {
    std::wstring buffer(kPathBuffer + 1, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(object, buffer.data(), kPathBuffer, 0);
    if (length == 0 || length >= kPathBuffer || length < 4) return {};
    buffer.resize(length);
    if (!starts_with(buffer, L"\\\\?\\") || starts_with(buffer, L"\\\\?\\UNC\\")) return {};
    return buffer.substr(4);
}

namespace root229 {

bool file_identity(HANDLE object, bool directory, FileIdentity& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object, &info)) return fail(Reason::file_identity_query);
    const bool is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_directory != directory ||
        (!directory && info.nNumberOfLinks != 1)) {
        return fail_policy(Reason::file_identity_policy);
    }
    out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, 0};
    return out.valid() || fail_policy(Reason::file_identity_policy);
}

std::wstring normalize_final_path(std::wstring path) {
    if (path.size() > 3 && starts_with(path, L"\\\\?\\")) path.erase(0, 4);
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring final_path(HANDLE object) {
    std::wstring buffer(kPathBuffer + 1, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(object, buffer.data(), kPathBuffer, 0);
    if (length == 0) return fail(Reason::final_path_query), std::wstring();
    if (length >= kPathBuffer) return fail_policy(Reason::final_path_policy), std::wstring();
    buffer.resize(length);
    return normalize_final_path(std::move(buffer));
}

UniqueKernelHandle open_directory(const std::wstring& path) {
    UniqueKernelHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return fail(Reason::directory_open), UniqueKernelHandle();
    FileIdentity identity;
    if (!file_identity(folder.get(), true, identity)) return {};
    const std::wstring final = final_path(folder.get());
    if (final.empty()) return {};
    if (!same_path_ignoring_case(final, normalize_final_path(path))) return fail_policy(Reason::final_path_policy), UniqueKernelHandle();
    return folder;
}

UniqueKernelHandle open_image(const std::wstring& path, uac::TrustFacts& facts) {
    UniqueKernelHandle image(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!image) return fail(Reason::image_open), UniqueKernelHandle();
    FileIdentity identity;
    if (!file_identity(image.get(), false, identity)) return {};
    FileCheckFailure check;
    if (!is_protected_handle(image.get(), false, &check, facts)) {
        return fail_from_file_check(check, Reason::image_protection), UniqueKernelHandle();
    }
    const std::wstring final = final_path(image.get());
    if (final.empty()) return {};
    if (!same_path_ignoring_case(final, path)) return fail_policy(Reason::final_path_policy), UniqueKernelHandle();
    return image;
}

std::uint32_t process_id(HANDLE process) {
    const DWORD id = GetProcessId(process);
    if (id == 0) fail(Reason::process_id);
    return id;
}

bool process_alive(HANDLE process) {
    if (!process) return fail_policy(Reason::process_alive);
    if (process_id(process) == 0) return false;
    const DWORD waited = WaitForSingleObject(process, 0);
    if (waited == WAIT_TIMEOUT) return true;
    if (waited == WAIT_FAILED) return fail(Reason::process_alive);
    return fail_policy(Reason::process_alive);
}

std::uint64_t creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return fail(Reason::process_times), 0;
    const std::uint64_t value = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (value == 0) fail_policy(Reason::process_times);
    return value;
}

std::wstring image_path(HANDLE process) {
    std::wstring buffer(kPathBuffer + 1, L'\0');
    DWORD length = kPathBuffer;
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) {
        return fail(Reason::process_image), std::wstring();
    }
    buffer.resize(length);
    return buffer;
}

std::vector<std::uint8_t> token_information(HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                            Reason reason) {
    DWORD size = 0;
    const BOOL sized = GetTokenInformation(token, information_class, nullptr, 0, &size);
    const DWORD size_error = sized ? 0 : GetLastError();
    if (size == 0) return fail_with(reason, sized ? kPolicyRefusal : size_error), std::vector<std::uint8_t>();
    if (size > 65536) return fail_policy(reason), std::vector<std::uint8_t>();
    std::vector<std::uint8_t> buffer(size, 0);
    if (!GetTokenInformation(token, information_class, buffer.data(), size, &size)) {
        return fail(reason), std::vector<std::uint8_t>();
    }
    return buffer;
}

std::wstring token_user_sid_text(HANDLE token) {
    const std::vector<std::uint8_t> user = token_information(token, TokenUser, Reason::token_user_query);
    if (user.empty()) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &text)) {
        return fail(Reason::token_sid_text), std::wstring();
    }
    const UniqueLocal text_owner(text);
    return text;
}

bool interactive_session(std::uint32_t session_id, uac::TrustFacts& facts) {
    uac::SessionInfo info;
    std::uint32_t error = 0;
    if (!facts.sessions.query(session_id, info, error)) return fail_with(Reason::interactive_session_query, error);
    if (info.bytes < uac::kSessionInfoBytes || info.level != 1 || info.state != 0 || info.flags != 1) {
        return fail_policy(Reason::interactive_session_policy);
    }
    return true;
}

bool check_object_security(HANDLE object, uac::TrustFacts& facts) {
    uac::sd::SecurityDescriptor descriptor;
    std::uint32_t error = 0;
    if (!facts.security.read(object, descriptor, error)) return fail_with(Reason::security_query, error);
    const uac::sd::TrustVerdict verdict = uac::sd::assess(descriptor, uac::sd::kPinnedObjectPolicy);
    if (verdict.trusted()) return true;
    const ObjectSecurityRefusal refusal = object_security_refusal(verdict);
    return fail_with(refusal.reason == "ace_query" ? Reason::ace_query : Reason::security_policy, refusal.win32Error);
}

}  // namespace root229
}  // namespace qor::host::reboot
