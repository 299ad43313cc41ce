#include "uac/broker_client.h"

#include <string>

#include "reboot/resume_channel.h"
#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"
#include "uac/installation.h"
#include "foundation/utilities.h"

namespace qor::uac {
namespace {

constexpr std::uint64_t kOpenRetryMs = 2500;
constexpr DWORD kBusyWaitMs = 100;     // after ERROR_PIPE_BUSY: WaitNamedPipeW
constexpr DWORD kMissingWaitMs = 25;   // after ERROR_FILE_NOT_FOUND: the broker is starting

constexpr const char* kDisconnectedText = "관리자 화면 지원 서비스에 연결되지 않았습니다.";
constexpr const char* kInvalidRequestText = "지원하지 않는 관리자 제어 요청입니다.";
constexpr const char* kLinkFailedText = "관리자 화면 지원 연결을 다시 확인해 주세요.";
constexpr const char* kMalformedText = "관리자 화면 지원 응답을 확인할 수 없습니다.";

}  // namespace

BrokerClient::BrokerClient(TrustFacts& facts)
    : facts_(facts), stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

BrokerClient::~BrokerClient() { close(); }

bool BrokerClient::stop_requested() const {
    return !stop_event_ || WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0;
}

void BrokerClient::request_stop() {
    if (stop_event_) SetEvent(stop_event_.get());
}

void BrokerClient::drop_pipe() {
    if (pipe_) CancelIoEx(pipe_.get(), nullptr);
    pipe_.reset();
}

bool BrokerClient::verify_server(HANDLE pipe) {
    std::uint32_t process_id = 0;
    std::uint32_t session_id = 0;
    std::uint32_t error = 0;
    if (!facts_.processes.pipe_server(pipe, process_id, session_id, error) || session_id != 0) return false;
    const UniqueKernelHandle server(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!server) return false;
    const std::wstring image = process_image_path(server.get());
    if (image.empty() || !same_windows_name(image, expected_host_image_path())) return false;
    // A resumed host's broker is its run's reboot-resume service.
    if (host::reboot::resume_broker_available()) {
        return host::reboot::verify_resume_service_process(server.get(), process_id, facts_);
    }
    return is_local_system_process(server.get(), facts_) && facts_.services.broker_service_installed();
}

bool BrokerClient::connect() {
    const BrokerTurns::Turn turn = turns_.acquire(BrokerTurns::Kind::normal);
    if (stop_requested()) return false;
    if (pipe_) return true;
    if (!is_expected_host_image(facts_)) return false;
    const bool resumed = host::reboot::resume_broker_available();
    if (!resumed && !is_elevated_administrator(GetCurrentProcess(), facts_)) return false;
    const std::wstring name = resumed ? host::reboot::resume_broker_pipe_name() : broker_pipe_name();

    UniqueKernelHandle pipe;
    const std::uint64_t started = GetTickCount64();
    while (true) {
        if (stop_requested()) return false;
        std::uint32_t error = 0;
        pipe = open_pipe_client(name, &error);
        if (pipe) break;
        const std::uint64_t elapsed = GetTickCount64() - started;
        if (elapsed >= kOpenRetryMs) return false;
        const DWORD remaining = static_cast<DWORD>(kOpenRetryMs - elapsed);
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), std::min(remaining, kBusyWaitMs));
        } else if (error == ERROR_FILE_NOT_FOUND) {
            // Interruptible pause: the stop event ends it at once.
            WaitForSingleObject(stop_event_.get(), std::min(remaining, kMissingWaitMs));
        } else {
            return false;
        }
    }
    if (!verify_server(pipe.get())) return false;

    std::string greeting;
    if (!read_frame(pipe.get(), kMaxGreetingBytes, stop_event_.get(), nullptr, kFrameTimeoutMs, kFrameTimeoutMs,
                    greeting, nullptr)) {
        return false;
    }
    try {
        if (!is_broker_greeting(Json::parse(greeting))) return false;
    } catch (const std::exception&) {
        // Not JSON text: not the broker's greeting. connect reports only
        // whether the link is usable.
        return false;
    }
    pipe_ = std::move(pipe);
    return true;
}

Json BrokerClient::request(const Json& request) {
    const bool capture = request.get("type").string_or("") == "capture";
    const BrokerTurns::Turn turn = turns_.acquire(capture ? BrokerTurns::Kind::capture : BrokerTurns::Kind::normal);
    if (stop_requested() || !pipe_) return make_failure_response(kDisconnectedText, "ipc_disconnected", kErrorPipeNotConnected);
    const std::string text = request.dump();
    if (text.size() > kMaxRequestBytes || !validate_request(request)) {
        return make_failure_response(kInvalidRequestText, "invalid_request", kErrorInvalidData);
    }
    std::uint32_t error = 0;
    if (!write_frame(pipe_.get(), text, stop_event_.get(), nullptr, kFrameTimeoutMs, &error)) {
        drop_pipe();
        return make_failure_response(kLinkFailedText, "ipc_write_failed", error);
    }
    std::string reply_text;
    if (!read_frame(pipe_.get(), kMaxFrameBytes, stop_event_.get(), nullptr, kReplyStartTimeoutMs, kFrameTimeoutMs,
                    reply_text, &error)) {
        drop_pipe();
        return make_failure_response(kLinkFailedText, "ipc_read_failed", error);
    }
    Json reply;
    try {
        reply = Json::parse(reply_text);
    } catch (const std::exception&) {
        // Callers hold their own locks around a request and rely on a reply
        // object; a broker that sends something other than JSON is treated
        // like one that sends the wrong shape.
        drop_pipe();
        return make_failure_response(kMalformedText, "ipc_malformed", kErrorInvalidData);
    }
    if (!normalize_broker_reply(reply)) {
        drop_pipe();
        return make_failure_response(kMalformedText, "ipc_malformed", kErrorInvalidData);
    }
    return reply;
}

bool BrokerClient::is_connected() {
    const BrokerTurns::Turn turn = turns_.acquire(BrokerTurns::Kind::normal);
    return !stop_requested() && pipe_.valid();
}

void BrokerClient::close() {
    request_stop();
    const BrokerTurns::Turn turn = turns_.acquire(BrokerTurns::Kind::normal);
    drop_pipe();
}

bool BrokerClient::reset() {
    {
        const BrokerTurns::Turn turn = turns_.acquire(BrokerTurns::Kind::normal);
        drop_pipe();
    }
    std::lock_guard lock(rearm_mutex_);
    if (closed_ || !stop_event_) return false;
    return ResetEvent(stop_event_.get()) != FALSE;
}

void BrokerClient::shut_down() {
    std::lock_guard lock(rearm_mutex_);
    closed_ = true;
    request_stop();
}

}  // namespace qor::uac
