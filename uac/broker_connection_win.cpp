// One host connection of the broker: the host's checks, its worker, the
// greeting, the relayed requests, the key release and the worker's end.
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/broker_service.h"
#include "uac/installation.h"
#include "uac/secure_attention.h"
#include "uac/worker_process.h"

namespace qor::uac {
namespace {

constexpr char kKeysRelease[] = R"({"monitorIndex":0,"payload":{"kind":"keys.release"},"type":"input"})";

bool pipe_client(HANDLE pipe, ULONG& pid, ULONG& session) {
    return GetNamedPipeClientProcessId(pipe, &pid) && GetNamedPipeClientSessionId(pipe, &session);
}

// The checked host: greeted, served until its pipe ends, keys released.
void serve_checked_host(HANDLE pipe, HANDLE host, std::uint32_t session, HANDLE stop_event, BrokerSeams& seams) {
    WorkerProcess worker;
    if (!launch_worker(worker, session, host, stop_event, seams)) return;
    SecureAttentionLog log;
    if (!write_frame(pipe, broker_greeting().dump(), stop_event, host, kFrameTimeoutMs, nullptr)) return;
    for (;;) {
        std::string text;
        if (!read_frame(pipe, kMaxRequestBytes, stop_event, host, INFINITE, kFrameTimeoutMs, text, nullptr)) break;
        Json request;
        bool valid = false;
        try {
            request = Json::parse(text);
            valid = validate_request(request);
        } catch (const std::exception&) {
        }
        std::string reply;
        if (!valid) {
            reply = make_failure_response("지원하지 않는 관리자 제어 요청입니다.", "invalid_request", kErrorInvalidData).dump();
        } else if (request.get("type").string_or("") == "secure.attention230") {
            reply = handle_secure_attention(request, host, session, worker, log, stop_event, seams).dump();
        } else if (!worker.request(text, reply, stop_event, host, false)) {
            break;
        }
        if (log.context_lost) return;  // no reply, no key release
        if (!write_frame(pipe, reply, stop_event, host, kFrameTimeoutMs, nullptr)) break;
    }
    std::string ignored;
    worker.request(kKeysRelease, ignored, nullptr, nullptr, true);
}

}  // namespace

void serve_broker_client(HANDLE pipe, HANDLE stop_event, BrokerSeams& seams) {
    ULONG pid = 0;
    ULONG session = 0;
    if (!pipe_client(pipe, pid, session) || session == 0) return;
    const UniqueKernelHandle host(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    DWORD host_session = 0;
    if (!host || !ProcessIdToSessionId(pid, &host_session) || host_session != session || !runs_expected_host_image(host.get()) ||
        !is_elevated_administrator(host.get(), seams.trust) || !session_usable(session, nullptr, seams.trust)) {
        return;
    }
    serve_checked_host(pipe, host.get(), session, stop_event, seams);
}

void serve_resume_broker_client(HANDLE pipe, std::uint32_t host_pid, std::uint32_t host_session,
                                std::wstring_view user_sid, HANDLE stop_event, BrokerSeams& seams) {
    ULONG pid = 0;
    ULONG session = 0;
    if (!pipe_client(pipe, pid, session) || pid != host_pid || session != host_session || session == 0) return;
    const UniqueKernelHandle host(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    DWORD process_session = 0;
    if (!host || WaitForSingleObject(host.get(), 0) != WAIT_TIMEOUT || !ProcessIdToSessionId(pid, &process_session) ||
        process_session != session || !runs_expected_host_image(host.get())) {
        return;
    }
    // A resumed host runs with the customer's own token: not elevated, and
    // an elevation that cannot be read counts as elevated.
    UniqueKernelHandle token;
    if (!OpenProcessToken(host.get(), TOKEN_QUERY, token.put())) return;
    const std::vector<std::uint8_t> elevation = query_token_information(token.get(), TokenElevation);
    if (elevation.size() < sizeof(TOKEN_ELEVATION) ||
        reinterpret_cast<const TOKEN_ELEVATION*>(elevation.data())->TokenIsElevated != 0) {
        return;
    }
    if (token_user_sid_string(token.get()) != user_sid || !session_usable(session, nullptr, seams.trust)) return;
    serve_checked_host(pipe, host.get(), session, stop_event, seams);
}

}  // namespace qor::uac
