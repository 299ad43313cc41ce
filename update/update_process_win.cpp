#include "update/update_process_win.h"

#include "update/update_security_win.h"

#include <sddl.h>
#include <shellapi.h>

#include "update/restart_block.h"
#include "update/last_error_win.h"
#include "update/update_failure.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;

constexpr DWORD kProbeTimeoutMs = 10000;

template <typename T>
T token_value(HANDLE token, TOKEN_INFORMATION_CLASS information_class) {
    T value{};
    DWORD size = 0;
    check_win32(::GetTokenInformation(token, information_class, &value, sizeof(value), &size));
    return value;
}

std::wstring sid_text(PSID sid) {
    LPWSTR text = nullptr;
    check_win32(::ConvertSidToStringSidW(sid, &text));
    qor::UniqueLocal owner(text);
    return text;
}

TOKEN_ELEVATION_TYPE elevation_type(HANDLE token) {
    return token_value<TOKEN_ELEVATION_TYPE>(token, TokenElevationType);
}
DWORD session_of(HANDLE token) { return token_value<DWORD>(token, TokenSessionId); }
LUID logon_of(HANDLE token) { return token_value<TOKEN_STATISTICS>(token, TokenStatistics).AuthenticationId; }

Handle linked_token_of(HANDLE token) {
    const TOKEN_LINKED_TOKEN linked = token_value<TOKEN_LINKED_TOKEN>(token, TokenLinkedToken);
    Handle owned(linked.LinkedToken);
    require(owned.valid(), 13);
    return owned;
}

bool medium(DWORD rid) { return rid >= 0x2000 && rid <= 0x2FFF; }

}  // namespace

Handle open_process_token(HANDLE process, DWORD access) {
    Handle token;
    check_win32(::OpenProcessToken(process, access, token.put()));
    return token;
}

std::vector<std::uint8_t> token_information(HANDLE token, TOKEN_INFORMATION_CLASS information_class) {
    DWORD size = 0;
    ::GetTokenInformation(token, information_class, nullptr, 0, &size);
    require(size >= 1 && size <= 65536, 13);
    std::vector<std::uint8_t> bytes(size);
    check_win32(::GetTokenInformation(token, information_class, bytes.data(), size, &size));
    return bytes;
}

std::wstring token_user_sid(HANDLE token) {
    const std::vector<std::uint8_t> user = token_information(token, TokenUser);
    require(user.size() <= 65535, 13);
    return sid_text(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

std::wstring process_user_sid(HANDLE process) {
    try {
        Handle token = open_process_token(process, TOKEN_QUERY);
        return token_user_sid(token.get());
    } catch (...) {
        throw std::runtime_error(kValidationFailed);
    }
}

bool same_user_context(HANDLE a, HANDLE b) {
    if (token_user_sid(a) != token_user_sid(b)) return false;
    if (is_token_elevated(a) != is_token_elevated(b)) return false;
    const std::vector<std::uint8_t> la = token_information(a, TokenIntegrityLevel);
    const std::vector<std::uint8_t> lb = token_information(b, TokenIntegrityLevel);
    if (!::EqualSid(reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(la.data())->Label.Sid,
                    reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(lb.data())->Label.Sid)) {
        return false;
    }
    if (security_access().ui_access(a) != security_access().ui_access(b)) return false;
    const LUID x = logon_of(a);
    const LUID y = logon_of(b);
    return x.LowPart == y.LowPart && x.HighPart == y.HighPart;
}

void require_same_session(DWORD process_a, DWORD process_b) {
    DWORD a = 0;
    DWORD b = 0;
    check_win32(::ProcessIdToSessionId(process_a, &a));
    check_win32(::ProcessIdToSessionId(process_b, &b));
    require(a == b && a != 0, 50);
}

bool is_token_elevated(HANDLE token) { return token_value<TOKEN_ELEVATION>(token, TokenElevation).TokenIsElevated != 0; }

DWORD integrity_rid(HANDLE token) {
    const std::vector<std::uint8_t> label = token_information(token, TokenIntegrityLevel);
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    require(sid != nullptr && ::IsValidSid(sid) && *::GetSidSubAuthorityCount(sid) >= 1, 13);
    return *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1u);
}

Handle limited_token(HANDLE token) {
    if (!is_token_elevated(token)) {
        require(medium(integrity_rid(token)), 5);
        Handle copy;
        check_win32(::DuplicateHandle(::GetCurrentProcess(), token, ::GetCurrentProcess(), copy.put(), 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
        return copy;
    }
    Handle limited = linked_token_of(token);
    require(!is_token_elevated(limited.get()) && medium(integrity_rid(limited.get())) &&
                token_user_sid(limited.get()) == token_user_sid(token),
            5);
    const DWORD session = session_of(token);
    const LUID full_logon = logon_of(token);
    const LUID limited_logon = logon_of(limited.get());
    require(elevation_type(token) == TokenElevationTypeFull && elevation_type(limited.get()) == TokenElevationTypeLimited &&
                session_of(limited.get()) == session && session != 0 &&
                (full_logon.LowPart | full_logon.HighPart) != 0 && (limited_logon.LowPart | limited_logon.HighPart) != 0,
            5);
    // Each must name the other as its linked token.
    Handle back = linked_token_of(limited.get());
    require(same_user_context(back.get(), token) &&
                (is_token_elevated(back.get()) || integrity_rid(back.get()) >= 0x3000) &&
                elevation_type(back.get()) == TokenElevationTypeFull && session_of(back.get()) == session,
            5);
    Handle forth = linked_token_of(back.get());
    require(same_user_context(forth.get(), limited.get()) && !is_token_elevated(forth.get()) &&
                medium(integrity_rid(forth.get())) && elevation_type(forth.get()) == TokenElevationTypeLimited &&
                session_of(forth.get()) == session,
            5);
    return limited;
}

bool is_interactive_user() {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session) || session == 0) return false;
    try {
        Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
        const std::wstring sid = token_user_sid(token.get());
        return sid != L"S-1-5-18" && sid != L"S-1-5-19" && sid != L"S-1-5-20";
    } catch (...) {
        // A token that cannot be read is no interactive user's.
        return false;
    }
}

std::wstring start_arguments(std::string_view role, bool& accepted) {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments) fail_last_error();
    std::vector<std::wstring> after_program;
    for (int i = 1; i < count; ++i) after_program.emplace_back(arguments[i]);
    ::LocalFree(arguments);
    std::wstring text;
    accepted = accepted_start_arguments(role, after_program, text);
    return text;
}

std::wstring own_program_path() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), 32768);
    require_text(length != 0 && length < 32767, kValidationFailed);
    buffer.resize(length);
    return buffer;
}

std::uint64_t process_creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    require_text(::GetProcessTimes(process, &created, &exited, &kernel, &user) != 0, kValidationFailed);
    return static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

std::wstring process_image_path(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD length = 32768;
    check_win32(::QueryFullProcessImageNameW(process, 0, buffer.data(), &length));
    require(length >= 1 && length <= 32767, 13);
    buffer.resize(length);
    check_local_path(buffer);
    return buffer;
}

Handle start_worker(const std::wstring& program, DWORD parent_pid, std::string_view nonce, bool elevate) {
    const std::wstring parameters =
        L"--vln-update220-worker " + std::to_wstring(parent_pid) + L" " + from_utf8(nonce);
    const std::wstring folder(parent_of(program));
    const std::wstring command_line = quote_program_path(program) + L" " + parameters;
    if (elevate) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        info.lpFile = program.c_str();
        info.lpParameters = parameters.c_str();
        info.lpDirectory = folder.c_str();
        info.nShow = SW_HIDE;
        check_win32(::ShellExecuteExW(&info));
        Handle process(info.hProcess);
        require(process.valid(), 6);
        return process;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    std::wstring mutable_line = command_line;
    check_win32(::CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, folder.c_str(), &startup, &started));
    ::CloseHandle(started.hThread);
    return Handle(started.hProcess);
}

UserToken::UserToken(HANDLE process) {
    // Also the token the user's folders are asked for with (state_folder).
    token_ = open_process_token(process, kUserFolderTokenAccess | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
    check_win32(::DuplicateTokenEx(token_.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                                   primary_.put()));
    Handle own = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    same_identity_ = same_user_context(primary_.get(), own.get());
    check_win32(::CreateEnvironmentBlock(&environment_, primary_.get(), FALSE));
}

UserToken::~UserToken() {
    if (environment_) ::DestroyEnvironmentBlock(environment_);
}

Handle UserToken::start_as_user(const std::wstring& program, const std::wstring& arguments,
                                const std::wstring& restart_token, std::string_view recovery_hash) const {
    std::vector<wchar_t> block = build_restart_environment(environment(), restart_token, recovery_hash);
    std::wstring command_line = quote_program_path(program);
    if (!arguments.empty()) command_line += L" " + arguments;
    const std::wstring folder(parent_of(program));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    wchar_t desktop[] = L"winsta0\\default";
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION started{};
    const BOOL ok = same_identity_
                        ? ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                           CREATE_UNICODE_ENVIRONMENT, block.data(), folder.c_str(), &startup, &started)
                        : ::CreateProcessWithTokenW(primary_.get(), LOGON_WITH_PROFILE, program.c_str(),
                                                    command_line.data(), CREATE_UNICODE_ENVIRONMENT, block.data(),
                                                    folder.c_str(), &startup, &started);
    check_win32(ok);
    ::CloseHandle(started.hThread);
    return Handle(started.hProcess);
}

void run_probe(const UserToken& user, const std::wstring& program, DWORD launcher_pid, std::string_view nonce) {
    const std::wstring arguments =
        L"--vln-update220-probe " + std::to_wstring(launcher_pid) + L" " + from_utf8(nonce);
    Handle child = user.start_as_user(program, arguments, L"", "");
    Handle child_token = open_process_token(child.get(), TOKEN_QUERY);
    require(same_user_context(user.token(), child_token.get()), 13);
    require_same_session(::GetProcessId(child.get()), launcher_pid);
    const DWORD waited = ::WaitForSingleObject(child.get(), kProbeTimeoutMs);
    if (waited == WAIT_TIMEOUT) throw Failure(1460);
    if (waited != WAIT_OBJECT_0) fail_last_error();
    DWORD exit_code = 0;
    check_win32(::GetExitCodeProcess(child.get(), &exit_code));
    if (exit_code != 0) throw Failure(static_cast<int>(exit_code));
}

}  // namespace vlupdate::core220
