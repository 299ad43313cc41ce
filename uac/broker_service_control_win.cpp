#include "uac/broker_service_control.h"

#include <string_view>
#include <vector>

#include "uac/installation.h"
#include "foundation/utilities.h"

namespace qor::uac {
namespace {

constexpr wchar_t kDisplayName[] = L"VLN 관리자 화면 지원";
constexpr wchar_t kPortableDisplayName[] = L"VLN 임시 관리자 화면 지원";
constexpr wchar_t kDescription[] =
    L"고객 승인으로 시작된 VLN 원격 세션의 UAC 화면만 지원합니다. 부팅 시 자동 시작하지 않습니다.";
constexpr std::uint32_t kMaxConfigBytes = 65536;
constexpr DWORD kPollMs = 100;

bool caller_may_control(TrustFacts& facts) {
    return is_expected_host_image(facts) && is_elevated_administrator(GetCurrentProcess(), facts);
}

// Opens the manager and this edition's service; 0, or the open's error in
// `error` with an empty service.
UniqueService open_broker_service(const UniqueService& manager, DWORD access, DWORD& error) {
    UniqueService service(OpenServiceW(manager.get(), broker_service_name().c_str(), access));
    error = service ? 0 : GetLastError();
    return service;
}

// The service's state, or the query's error.
bool query_state(SC_HANDLE service, SERVICE_STATUS& status, DWORD& error) {
    if (QueryServiceStatus(service, &status)) return true;
    error = GetLastError();
    return false;
}

// The common start of remove, start and stop: the caller's checks, the
// manager, the service with `access` and its genuineness. 0 with both
// handles, else the result (1060 for a missing service).
std::uint32_t open_genuine_service(TrustFacts& facts, DWORD access, UniqueService& manager, UniqueService& service) {
    if (!caller_may_control(facts)) return ERROR_ACCESS_DENIED;
    manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return GetLastError();
    DWORD error = 0;
    service = open_broker_service(manager, access | SERVICE_QUERY_CONFIG, error);
    if (!service) return error;
    return broker_service_config_ok(service.get()) ? 0 : ERROR_ACCESS_DENIED;
}

}  // namespace

std::wstring broker_service_name_for(std::wstring_view portable_run_id) {
    if (portable_run_id.empty()) return std::wstring(kInstalledBrokerServiceName);
    return std::wstring(kPortableBrokerServicePrefix) + std::wstring(portable_run_id);
}

std::wstring broker_service_name() { return broker_service_name_for(portable_run_id()); }

std::wstring broker_service_command_line() { return L"\"" + expected_host_image_path() + L"\" --uac-service"; }

bool broker_service_config_ok(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0 || needed > kMaxConfigBytes) return false;
    std::vector<std::uint8_t> buffer(needed, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) return false;
    if (!config->lpBinaryPathName || !config->lpServiceStartName) return false;
    const std::wstring_view account = config->lpServiceStartName;
    return qor::same_windows_name(config->lpBinaryPathName, broker_service_command_line()) &&
           config->dwServiceType == SERVICE_WIN32_OWN_PROCESS && config->dwStartType == SERVICE_DEMAND_START &&
           (qor::same_windows_name(account, L"LocalSystem") || qor::same_windows_name(account, L".\\LocalSystem"));
}

bool broker_service_installed() {
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    DWORD error = 0;
    const UniqueService service = open_broker_service(manager, SERVICE_QUERY_CONFIG, error);
    return service && broker_service_config_ok(service.get());
}

std::uint32_t install_broker_service(TrustFacts& facts) {
    if (!caller_may_control(facts)) return ERROR_ACCESS_DENIED;
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return GetLastError();
    DWORD error = 0;
    UniqueService service = open_broker_service(manager, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG, error);
    // An existing service is accepted or refused, never repaired.
    if (service) return broker_service_config_ok(service.get()) ? 0 : ERROR_ACCESS_DENIED;
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) return error;
    const std::wstring command_line = broker_service_command_line();
    service.reset(CreateServiceW(manager.get(), broker_service_name().c_str(),
                                 is_portable_instance() ? kPortableDisplayName : kDisplayName,
                                 DELETE | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_START | SERVICE_STOP,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                 command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return GetLastError();
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
    ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);  // cosmetic: a failure is ignored
    return broker_service_config_ok(service.get()) ? 0 : ERROR_ACCESS_DENIED;
}

std::uint32_t remove_broker_service(TrustFacts& facts) {
    UniqueService manager;
    UniqueService service;
    const std::uint32_t opened =
        open_genuine_service(facts, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS, manager, service);
    if (opened != 0) return opened == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : opened;
    if (const std::uint32_t stopped = stop_service_and_wait(service.get()); stopped != 0) return stopped;
    return DeleteService(service.get()) ? 0 : GetLastError();
}

std::uint32_t start_broker_service(TrustFacts& facts) {
    UniqueService manager;
    UniqueService service;
    if (const std::uint32_t opened = open_genuine_service(facts, SERVICE_START | SERVICE_QUERY_STATUS, manager, service);
        opened != 0) {
        return opened;
    }
    DWORD error = 0;
    // A portable broker serves only the host that started it: its pid is the
    // one argument.
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const wchar_t* arguments[] = {pid.c_str()};
    const bool portable = is_portable_instance();
    const ULONGLONG started = GetTickCount64();
    if (!StartServiceW(service.get(), portable ? 1 : 0, portable ? arguments : nullptr)) {
        const DWORD start_error = GetLastError();
        if (start_error != ERROR_SERVICE_ALREADY_RUNNING) return start_error;
    }
    for (;;) {
        SERVICE_STATUS status{};
        if (!query_state(service.get(), status, error)) return error;
        if (status.dwCurrentState == SERVICE_RUNNING) return 0;
        if (status.dwCurrentState == SERVICE_STOPPED) {
            return status.dwWin32ExitCode != 0 ? status.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE;
        }
        if (GetTickCount64() - started >= kServiceStartWaitMs) return ERROR_TIMEOUT;
        Sleep(kPollMs);
    }
}

std::uint32_t stop_broker_service(TrustFacts& facts) {
    UniqueService manager;
    UniqueService service;
    const std::uint32_t opened = open_genuine_service(facts, SERVICE_STOP | SERVICE_QUERY_STATUS, manager, service);
    if (opened != 0) return opened == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : opened;
    return stop_service_and_wait(service.get());
}

std::uint32_t stop_service_and_wait(SC_HANDLE service) {
    SERVICE_STATUS status{};
    const ULONGLONG requested = GetTickCount64();
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_NOT_ACTIVE) return error;
    }
    for (;;) {
        DWORD error = 0;
        if (!query_state(service, status, error)) return error;
        if (status.dwCurrentState == SERVICE_STOPPED) return 0;
        Sleep(kPollMs);
        if (GetTickCount64() - requested >= kServiceStopWaitMs) return ERROR_TIMEOUT;
    }
}

}  // namespace qor::uac
