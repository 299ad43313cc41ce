#include "reboot/runtime_checks.h"

#include <sddl.h>

#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/protected_handle.h"
#include "uac/installation.h"
#include "uac/installation_paths.h"
#include "uac/security_assessment.h"
#include "foundation/utilities.h"

namespace qor::host::reboot {

namespace {

bool equal_ignoring_case(const wchar_t* a, const std::wstring& b) { return a && qor::same_windows_name(a, b); }

}  // namespace

bool process_elevated() {
    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

bool token_not_elevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           size == sizeof elevation && elevation.TokenIsElevated == 0;
}

std::uint64_t token_logon_id(HANDLE token) {
    const std::vector<std::uint8_t> buffer = uac::query_token_information(token, TokenStatistics);
    if (buffer.size() < sizeof(TOKEN_STATISTICS)) return 0;
    TOKEN_STATISTICS statistics;
    std::memcpy(&statistics, buffer.data(), sizeof statistics);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(statistics.AuthenticationId.HighPart)) << 32) |
           statistics.AuthenticationId.LowPart;
}

bool session_active(std::uint32_t session, uac::TrustFacts& facts) {
    uac::SessionInfo info;
    std::uint32_t error = 0;
    return facts.sessions.query(session, info, error) && info.bytes >= uac::kSessionInfoBytes && info.level == 1 &&
           info.state == 0 && info.flags == 1;
}

const char* runtime_location_reason(std::uint32_t stage) {
    switch (stage) {
        case 1: return "resume_runtime_com_initialize";
        case 2: return "resume_runtime_program_files_query";
        case 3: return "resume_runtime_program_files_empty";
        case 4: return "resume_runtime_self_image_query";
        case 5: return "resume_runtime_shape";
        default: return "resume_runtime_location";
    }
}

bool check_runtime_location(RuntimeLocationFailure* out, uac::TrustFacts& facts) {
    auto refuse = [&](const char* reason, std::uint32_t error) {
        if (out) *out = {reason, error};
        SetLastError(error);
        return false;
    };
    uac::ProgramFilesDetail detail;
    if (!uac::check_portable_instance(detail)) return refuse(runtime_location_reason(detail.stage), detail.win32Error);
    if (!uac::is_expected_host_image(facts)) return refuse("resume_installation_protection", 1338);
    const std::wstring run_id = portable_run_id();
    if (run_id.size() != 32 || run_id.find_first_not_of(L"0123456789abcdef") != std::wstring::npos) {
        return refuse("resume_runtime_identifier", ERROR_INVALID_DATA);
    }
    const UniqueKernelHandle root(CreateFileW(uac::installation_root().c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!root) return refuse("resume_root_open", GetLastError());
    FileCheckFailure failure;
    if (!is_protected_handle(root.get(), true, &failure, facts)) {
        return refuse("resume_root_protection", failure.win32Error);
    }
    if (out) *out = {};
    return true;
}

bool diagnostics_file_acl_ok(HANDLE file, const std::wstring& user_sid, uac::TrustFacts& facts) {
    if (!is_protected_handle(file, false, nullptr, facts)) return false;
    uac::sd::SecurityDescriptor descriptor;
    std::uint32_t error = 0;
    if (!facts.security.read(file, descriptor, error)) return false;
    std::string narrow;
    for (const wchar_t c : user_sid) {
        if (c == 0 || c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    const auto user = uac::sd::parse_sid_text(narrow);
    return user && uac::sd::match_diagnostics_file_acl(descriptor, *user) == uac::sd::AclMatch::matches;
}

std::wstring portable_run_id() { return uac::portable_run_id(); }

std::wstring resume_service_name(const std::wstring& run_id) { return L"VLNRebootResume" + run_id; }
std::wstring resume_service_name() { return resume_service_name(portable_run_id()); }

std::wstring resume_service_command_line(const std::wstring& run_root) {
    return L"\"" + run_root + L"\\VLN-Host.exe\" --reboot-service";
}
std::wstring resume_service_command_line() { return resume_service_command_line(uac::installation_root()); }

bool resume_service_config_matches(const ServiceConfigView& config, const std::wstring& command_line,
                                   bool demand_start) {
    return equal_ignoring_case(config.binaryPath, command_line) &&
           (equal_ignoring_case(config.account, L"LocalSystem") ||
            equal_ignoring_case(config.account, L".\\LocalSystem")) &&
           config.serviceType == SERVICE_WIN32_OWN_PROCESS &&
           config.startType == static_cast<std::uint32_t>(demand_start ? SERVICE_DEMAND_START : SERVICE_AUTO_START);
}

bool resume_service_config_ok(SC_HANDLE service, bool demand_start, const std::wstring& command_line) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0 || needed > 65536) return false;
    std::vector<std::uint8_t> buffer(needed, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) return false;
    return resume_service_config_matches(
        {config->lpBinaryPathName, config->lpServiceStartName, config->dwServiceType, config->dwStartType},
        command_line, demand_start);
}

bool resume_service_config_ok(SC_HANDLE service, bool demand_start) {
    return resume_service_config_ok(service, demand_start, resume_service_command_line());
}

}  // namespace qor::host::reboot
