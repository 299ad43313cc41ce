#include "uac/broker_service.h"

#include <mutex>
#include <string>

#include "foundation/unique_handle.h"
#include "uac/broker_arguments.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/broker_service_control.h"
#include "uac/installation.h"
#include "uac/published_event.h"

namespace qor::uac {
namespace {

constexpr DWORD kPendingHintMs = 10000;

// Process-wide: one service per process. The control handler runs on the
// dispatcher's thread and only reports and sets the published event.
struct ServiceState {
    BrokerSeams* seams = nullptr;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    std::mutex status_mutex;
    SERVICE_STATUS status{};
    std::uint32_t check_point = 0;
    PublishedEvent stop_event;
};
ServiceState& service_state() {
    static ServiceState state;
    return state;
}

void report_broker_service_status(DWORD state, DWORD exit_code, DWORD wait_hint) {
    ServiceState& service = service_state();
    std::lock_guard lock(service.status_mutex);
    service.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    service.status.dwCurrentState = state;
    service.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    service.status.dwWin32ExitCode = exit_code;
    service.status.dwServiceSpecificExitCode = 0;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    service.status.dwCheckPoint = pending ? ++service.check_point : 0;
    service.status.dwWaitHint = wait_hint;
    SetServiceStatus(service.status_handle, &service.status);
}

void WINAPI broker_service_control_handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
    report_broker_service_status(SERVICE_STOP_PENDING, 0, kPendingHintMs);
    service_state().stop_event.set();
}

bool still_running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

struct BoundHost {
    UniqueKernelHandle process;
    std::uint32_t pid = 0;
    std::uint32_t session = 0;
};

// A portable broker's one start argument names the host that started it,
// which must be this run's elevated host in a usable user session.
bool bind_host(DWORD argc, wchar_t** argv, BoundHost& bound, TrustFacts& facts) {
    if (argc != 2) return false;
    const auto pid = parse_host_pid_argument(argv[1]);
    if (!pid) return false;
    bound.process.reset(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    DWORD session = 0;
    if (!bound.process || !still_running(bound.process.get()) || !ProcessIdToSessionId(*pid, &session) ||
        session == 0 || !session_usable(session, nullptr, facts) ||
        !is_elevated_administrator(bound.process.get(), facts) || !runs_expected_host_image(bound.process.get())) {
        return false;
    }
    bound.pid = *pid;
    bound.session = session;
    return true;
}

bool start_checks_pass(BrokerSeams& seams) {
    return is_expected_host_image(seams.trust) && is_local_system_process(GetCurrentProcess(), seams.trust) &&
           seams.trust.services.broker_service_installed() && seams.start.enable_start_privileges();
}

DWORD serve_connections(HANDLE stop_event, const BoundHost* bound, BrokerSeams& seams) {
    const std::wstring name = broker_pipe_name();
    for (;;) {
        if (WaitForSingleObject(stop_event, 0) == WAIT_OBJECT_0) return 0;
        if (bound && !still_running(bound->process.get())) return 0;
        std::uint32_t error = 0;
        UniqueKernelHandle pipe = create_pipe_server(name, kBrokerPipeSddl, &error);
        if (!pipe) return error;
        if (connect_pipe_client(pipe.get(), stop_event, bound ? bound->process.get() : nullptr, INFINITE)) {
            try {
                if (bound) {
                    ULONG pid = 0;
                    ULONG session = 0;
                    // Only the host that started this run's broker is served.
                    if (GetNamedPipeClientProcessId(pipe.get(), &pid) &&
                        GetNamedPipeClientSessionId(pipe.get(), &session) && pid == bound->pid &&
                        session == bound->session && still_running(bound->process.get())) {
                        serve_broker_client(pipe.get(), stop_event, seams);
                    }
                } else {
                    serve_broker_client(pipe.get(), stop_event, seams);
                }
            } catch (...) {
                // One connection's failure ends only that connection.
            }
        }
        DisconnectNamedPipe(pipe.get());
    }
}

void WINAPI broker_service_main(DWORD argc, wchar_t** argv) {
    ServiceState& service = service_state();
    service.status_handle = RegisterServiceCtrlHandlerW(broker_service_name().c_str(), broker_service_control_handler);
    if (!service.status_handle) return;
    report_broker_service_status(SERVICE_START_PENDING, 0, kPendingHintMs);
    UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    service.stop_event.publish(stop.get());
    const auto stopped = [&](DWORD code) {
        service.stop_event.unpublish();
        report_broker_service_status(SERVICE_STOPPED, code, 0);
    };
    BrokerSeams& seams = *service.seams;
    if (!stop || !start_checks_pass(seams)) return stopped(ERROR_ACCESS_DENIED);
    BoundHost bound;
    const bool portable = is_portable_instance();
    if (portable && !bind_host(argc, argv, bound, seams.trust)) return stopped(ERROR_ACCESS_DENIED);
    report_broker_service_status(SERVICE_RUNNING, 0, 0);
    stopped(serve_connections(stop.get(), portable ? &bound : nullptr, seams));
}

}  // namespace

std::uint32_t run_broker_service_dispatcher(BrokerSeams& seams) {
    if (!is_expected_host_image(seams.trust)) return ERROR_ACCESS_DENIED;
    service_state().seams = &seams;
    std::wstring name = broker_service_name();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), broker_service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : GetLastError();
}

}  // namespace qor::uac
