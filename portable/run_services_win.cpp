#include "portable/run_services_win.h"

#include <vector>

#include "portable/launcher_failure.h"
#include "portable/run_record_rules.h"
#include "uac/installation.h"
#include "foundation/utilities.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD config_limit = 65536;
constexpr DWORD poll_ms = 100;
constexpr ULONGLONG stop_wait_ms = 20000;
constexpr DWORD process_wait_ms = 10000;
constexpr ULONGLONG removal_wait_ms = 10000;

qor::UniqueService open_manager(const wchar_t* failure_text) {
    qor::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) throw_failure(failure_text, GetLastError());
    return manager;
}

std::wstring expected_command_line(const fs::path& run_folder, bool broker) {
    return L"\"" + (run_folder / L"VLN-Host.exe").wstring() + L"\"" +
           (broker ? L" --uac-service" : L" --reboot-service");
}

// The configuration in a zero-filled buffer; false when it cannot be read.
// A needed size outside 1..65536 throws with `size_text`.
bool read_config(SC_HANDLE service, std::vector<std::uint8_t>& buffer, const wchar_t* size_text, DWORD& error) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed < 1 || needed > config_limit) throw_failure(size_text, 13);
    buffer.assign(needed, 0);
    if (!QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()), needed, &needed)) {
        error = GetLastError();
        return false;
    }
    return true;
}

bool config_matches(const QUERY_SERVICE_CONFIGW& config, const fs::path& run_folder, int start_expectation) {
    if (!config.lpBinaryPathName || !config.lpServiceStartName) return false;
    const bool broker = start_expectation < 0;
    if (!broker && start_expectation > 2) return false;
    const DWORD start_type = start_expectation == 1 ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
    return config.dwServiceType == SERVICE_WIN32_OWN_PROCESS && config.dwStartType == start_type &&
           is_run_service_config(config.lpBinaryPathName, config.lpServiceStartName,
                                 expected_command_line(run_folder, broker));
}

bool query_process_status(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed) != FALSE;
}

bool still_running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

bool runs_run_host(HANDLE process, const fs::path& run_folder, LauncherFacts& facts) {
    return qor::same_windows_name(qor::uac::process_image_path(process),
                                         (run_folder / L"VLN-Host.exe").wstring()) &&
           is_local_system_process(process, facts);
}

}  // namespace

bool run_service_exists(const std::wstring& name) {
    const qor::UniqueService manager = open_manager(L"Windows 서비스를 확인하지 못했습니다.");
    const qor::UniqueService service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (service) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
    if (error == ERROR_SERVICE_MARKED_FOR_DELETE) return true;
    throw_failure(L"이 실행의 보조서비스 존재 여부를 확인하지 못했습니다.", error);
}

bool is_local_system_process(HANDLE process, LauncherFacts& facts) {
    qor::uac::TokenFacts token;
    std::uint32_t error = 0;
    if (!facts.trust.processes.token(process, token, error)) {
        throw_failure(L"실행 중인 Host 권한을 확인하지 못했습니다.", error);
    }
    // A token whose user could not be read proves neither account.
    if (!token.user) throw_failure(L"Host 권한 정보가 올바르지 않습니다.", 13);
    return qor::uac::is_local_system(token);
}

bool check_reboot_resume_service(const fs::path& run_folder, const std::wstring& run_id,
                                 const RebootArtefacts& artefacts, LauncherFacts& facts) {
    const qor::UniqueService manager = open_manager(L"Windows 복귀 서비스를 확인하지 못했습니다.");
    const std::wstring name = run_resume_service_prefix + run_id;
    const qor::UniqueService service(
        OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
        throw_failure(L"Windows 복귀 서비스가 불확실하여 보존했습니다.", error);
    }
    if (!artefacts.hold_found) throw_failure(L"복귀 서비스에 결속된 레코드가 없어 보존했습니다.", 13);
    std::vector<std::uint8_t> buffer;
    DWORD error = 0;
    const bool read = read_config(service.get(), buffer, L"복귀 서비스 설정이 올바르지 않습니다.", error);
    const auto state = artefacts.hold.state;
    if (!read || state > 2 ||
        !config_matches(*reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data()), run_folder,
                        static_cast<int>(state))) {
        throw_failure(L"복귀 서비스가 정확한 실행 및 준비 단계와 달라 보존했습니다.", 5);
    }
    SERVICE_STATUS_PROCESS status{};
    if (!query_process_status(service.get(), status)) {
        throw_failure(L"복귀 서비스 상태를 확인하지 못했습니다.", GetLastError());
    }
    if (state == 0 && status.dwCurrentState != SERVICE_STOPPED) {
        throw_failure(L"아직 승인되지 않은 복귀 서비스가 실행 중이므로 보존했습니다.", 170);
    }
    if (status.dwProcessId != 0) {
        const qor::UniqueKernelHandle process(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
        if (!process || !still_running(process.get()) || !runs_run_host(process.get(), run_folder, facts)) {
            throw_failure(L"복귀 서비스의 실제 프로세스가 달라 보존했습니다.", 5);
        }
    }
    return true;
}

void remove_run_service(const fs::path& run_folder, const std::wstring& name, int start_expectation,
                        LauncherFacts& facts) {
    const qor::UniqueService manager = open_manager(L"Windows 서비스를 확인하지 못했습니다.");
    qor::UniqueService service(OpenServiceW(manager.get(), name.c_str(),
                                            DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) return;
        throw_failure(L"이 실행의 보조서비스를 확인하지 못했습니다.", error);
    }
    std::vector<std::uint8_t> buffer;
    DWORD error = 0;
    if (!read_config(service.get(), buffer, L"보조서비스 설정이 올바르지 않습니다.", error)) {
        throw_failure(L"보조서비스 설정을 읽지 못했습니다.", error);
    }
    if (!config_matches(*reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data()), run_folder,
                        start_expectation)) {
        throw_failure(L"서비스가 이 실행의 설정과 달라 변경하지 않습니다.", 5);
    }
    SERVICE_STATUS_PROCESS process_status{};
    if (!query_process_status(service.get(), process_status)) {
        throw_failure(L"보조서비스 프로세스를 확인하지 못했습니다.", GetLastError());
    }
    qor::UniqueKernelHandle process;
    if (process_status.dwProcessId != 0) {
        process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_status.dwProcessId));
        if (!process) {
            const DWORD open_error = GetLastError();
            if (open_error != ERROR_INVALID_PARAMETER) {
                throw_failure(L"보조서비스 프로세스 종료를 확인할 수 없습니다.", open_error);
            }
        } else if (still_running(process.get()) && !runs_run_host(process.get(), run_folder, facts)) {
            throw_failure(L"보조서비스 프로세스가 이 실행과 달라 변경하지 않습니다.", 5);
        }
    }
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) {
        throw_failure(L"보조서비스 상태를 확인하지 못했습니다.", GetLastError());
    }
    if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING) {
        SERVICE_STATUS ignored{};
        if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored)) {
            const DWORD stop_error = GetLastError();
            if (stop_error != ERROR_SERVICE_NOT_ACTIVE) throw_failure(L"보조서비스 중지 요청에 실패했습니다.", stop_error);
        }
    }
    const ULONGLONG stop_began = GetTickCount64();
    while (status.dwCurrentState != SERVICE_STOPPED) {
        if (GetTickCount64() - stop_began >= stop_wait_ms) {
            throw_failure(L"보조서비스가 아직 종료되지 않아 임시 파일을 보존했습니다.", 1460);
        }
        Sleep(poll_ms);
        if (!QueryServiceStatus(service.get(), &status)) {
            throw_failure(L"보조서비스 중지를 확인하지 못했습니다.", GetLastError());
        }
    }
    if (!DeleteService(service.get())) {
        const DWORD delete_error = GetLastError();
        if (delete_error != ERROR_SERVICE_MARKED_FOR_DELETE) {
            throw_failure(L"보조서비스 등록을 정리하지 못했습니다.", delete_error);
        }
    }
    service.reset();
    if (process && WaitForSingleObject(process.get(), process_wait_ms) != WAIT_OBJECT_0) {
        throw_failure(L"보조서비스 프로세스가 아직 종료되지 않아 임시 파일을 보존했습니다.", 1460);
    }
    const ULONGLONG removal_began = GetTickCount64();
    for (;;) {
        // An open handle of ours would itself keep the service from going.
        qor::UniqueService still(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
        if (!still && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return;
        still.reset();
        if (GetTickCount64() - removal_began >= removal_wait_ms) {
            throw_failure(L"보조서비스 제거가 아직 끝나지 않아 임시 파일을 보존했습니다.", 1460);
        }
        Sleep(poll_ms);
    }
}
