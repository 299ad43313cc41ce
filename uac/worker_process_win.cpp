#include "uac/worker_process.h"

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/installation.h"

namespace qor::uac {
namespace {

constexpr std::uint32_t kWorkerConnectMs = 5000;
constexpr std::uint32_t kDisconnectModeMs = 750;
constexpr DWORD kWorkerGraceMs = 1000;

bool confine_to_job(WorkerProcess& worker) {
    worker.job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!worker.job) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The worker can start no process of its own and dies with the handle.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    return SetInformationJobObject(worker.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
           AssignProcessToJobObject(worker.job.get(), worker.process.get());
}

bool connected_client_is_worker(const WorkerProcess& worker, std::uint32_t host_session, BrokerSeams& seams) {
    ULONG pid = 0;
    ULONG session = 0;
    if (!GetNamedPipeClientProcessId(worker.pipe.get(), &pid) ||
        !GetNamedPipeClientSessionId(worker.pipe.get(), &session)) {
        return false;
    }
    return pid == GetProcessId(worker.process.get()) && session == host_session &&
           is_local_system_process(worker.process.get(), seams.trust) &&
           runs_expected_host_image(worker.process.get());
}

}  // namespace

bool launch_worker(WorkerProcess& worker, std::uint32_t host_session, HANDLE host_process, HANDLE stop_event,
                   BrokerSeams& seams) {
    const std::wstring pipe_name =
        std::wstring(kWorkerPipePrefix) + utf8_to_utf16(random_string(32, "0123456789abcdef"));
    worker.pipe = create_pipe_server(pipe_name, kWorkerPipeSddl, nullptr);
    if (!worker.pipe) return false;
    const std::wstring image = expected_host_image_path();
    PROCESS_INFORMATION started{};
    std::uint32_t error = 0;
    if (!seams.start.start_suspended(image, L"\"" + image + L"\" --uac-worker \"" + pipe_name + L"\"",
                                     installation_root(), host_session, started, error)) {
        SetLastError(error);
        return false;
    }
    worker.process.reset(started.hProcess);
    const UniqueKernelHandle thread(started.hThread);
    if (!confine_to_job(worker)) {
        TerminateProcess(worker.process.get(), 1);
        return false;
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return false;
    if (!connect_pipe_client(worker.pipe.get(), stop_event, host_process, kWorkerConnectMs)) return false;
    return connected_client_is_worker(worker, host_session, seams);
}

bool WorkerProcess::request(std::string_view request_text, std::string& reply, HANDLE stop_event,
                            HANDLE host_process, bool disconnect_mode) {
    last_id = next_envelope_id(last_id);
    const Json envelope{{"id", last_id}, {"request", Json::parse(request_text)}};
    const std::uint32_t timeout = disconnect_mode ? kDisconnectModeMs : kFrameTimeoutMs;
    HANDLE stop = disconnect_mode ? nullptr : stop_event;
    HANDLE peer = disconnect_mode ? nullptr : host_process;
    if (!write_frame(pipe.get(), envelope.dump(), stop, peer, timeout, nullptr)) return false;
    for (int frames = disconnect_mode ? 2 : 1; frames > 0; --frames) {
        std::string text;
        if (!read_frame(pipe.get(), kMaxFrameBytes, stop, peer, timeout, timeout, text, nullptr)) return false;
        const Json answer = Json::parse(text);
        if (answer.get("id").number_or(-1) != static_cast<double>(last_id)) continue;
        const Json& result = answer.get("result");
        if (!result.is_object()) continue;
        reply = result.dump();
        return true;
    }
    return false;
}

void WorkerProcess::close() {
    if (pipe) CancelIoEx(pipe.get(), nullptr);
    pipe.reset();
    if (process) WaitForSingleObject(process.get(), kWorkerGraceMs);
    if (job) TerminateJobObject(job.get(), 0);
    process.reset();
    job.reset();
}

}  // namespace qor::uac
