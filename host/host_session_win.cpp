#include "foundation/connection.h"
#include "foundation/diagnostics_recorder.h"
#include "foundation/session_codecs.h"
#include "foundation/signal_codecs.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "host/server_messages.h"
#include "uac/broker_entries.h"

namespace {

constexpr const wchar_t* kRequestRejected = L"상담원이 요청을 수락하지 않았습니다. 다시 선택해 요청할 수 있습니다.";
constexpr const wchar_t* kRequestExpired = L"대기 시간이 만료되었습니다. 다시 요청해 주세요.";
constexpr const wchar_t* kRequestCancelled = L"지원 요청이 취소되었습니다.";
constexpr const wchar_t* kSessionAccepted = L"선택한 상담원이 수락했습니다. 보안 연결을 준비합니다.";
constexpr const wchar_t* kRequestFailed = L"요청을 완료하지 못했습니다. 상담원을 새로고침하고 다시 요청해 주세요.";

// A resumed host takes a session message only for the request its grant
// registered; any other host takes every one.
bool resumed_host_expects(HostApp& app, const qor::Json& message) {
    if (!app.resume_mode.load()) return true;
    std::lock_guard lock(app.reboot_mutex);
    return app.registration_matches_grant(message) &&
           app.reservation.state == qor::host::reboot::ReservationState::request_registered;
}

}  // namespace

bool HostApp::binding_current(const SessionStamp& stamp) {
    std::lock_guard lock(binding_mutex);
    return binding.matches(stamp, session_serial.load());
}

std::optional<SessionSnapshot> HostApp::session_snapshot() {
    std::lock_guard lock(binding_mutex);
    const std::uint64_t generation = connection_generation.load();
    if (!session_live.load() || shutting_down.load() || !binding.bound || !connection_gate.is_current(generation)) {
        return std::nullopt;
    }
    return SessionSnapshot{binding.requestId, binding.sessionId, generation};
}

std::shared_ptr<qor::Connection> HostApp::server_connection() {
    std::lock_guard lock(connection_mutex);
    return active_connection;
}

void HostApp::clear_support_binding() {
    retire_recovery_binding(0);
    std::lock_guard lock(binding_mutex);
    binding.clear();
    session_serial.fetch_add(1);
}

RequestState HostApp::request_state() {
    const std::shared_ptr<qor::Connection> connection = server_connection();
    std::lock_guard lock(binding_mutex);
    return request_state_locked(connection);
}

RequestState HostApp::request_state_locked(const std::shared_ptr<qor::Connection>& connection) {
    std::lock_guard lock(registration_mutex);
    RequestState state;
    state.registration_generation = registration_generation;
    state.session_serial = session_serial.load();
    state.operator_list_version = operator_list_version;
    const bool can_send = (self_test && send_hook) || (connection && connection->is_verified() && connection->is_open());
    state.can_request = registered.load() && !shutting_down.load() && binding.operatorId.empty() &&
                        !session_live.load() && !resume_mode.load() && connection_gate.accepts(registration_generation) &&
                        can_send;
    return state;
}

bool HostApp::is_stamp_current(const EndPromptSnapshot& stamp, bool outside_reboot) {
    if (!session_live.load() || !binding.bound || shutting_down.load()) return false;
    if (outside_reboot && ending_for_reboot.load()) return false;
    return stamp.requestId == binding.requestId && stamp.sessionId == binding.sessionId &&
           stamp.session_serial == session_serial.load() && stamp.generation == connection_generation.load();
}

std::shared_ptr<qor::direct::retry223::Recovery> HostApp::current_recovery() {
    std::lock_guard lock(direct_state_mutex);
    return recovery;
}

std::shared_ptr<qor::direct::Peer> HostApp::current_peer() {
    std::shared_ptr<qor::direct::Peer> peer;
    std::shared_ptr<qor::direct::retry223::Recovery> installed;
    std::shared_ptr<RecoveryBinding223> binding_copy;
    {
        std::lock_guard lock(direct_state_mutex);
        peer = direct_peer;
        installed = recovery;
        binding_copy = recovery_binding;
    }
    if (!installed) return peer;
    if (!binding_copy || !binding_copy->active.load()) return {};
    const std::uint64_t epoch = installed->path_epoch();
    if (!binding_copy->epochs_at(epoch) || binding_copy->session_count != session_serial.load()) {
        return {};
    }
    return installed->connected_peer();
}

std::uint64_t unix_seconds_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(now.dwLowDateTime) | static_cast<std::uint64_t>(now.dwHighDateTime) << 32;
    return ticks / 10000000ull - 11644473600ull;
}

// --- Server messages that drive the support session's life ---

void HostApp::on_host_requested_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                        std::uint64_t generation) {
    if (resume_mode.load()) {
        bool confirmed = false;
        {
            std::lock_guard lock(reboot_mutex);
            confirmed = registration_matches_grant(message) && resume_grant &&
                        reservation.confirm_registration(
                            {string_member(message, "rebootId"), string_member(message, "previousSessionId"),
                             string_member(message, "operatorId"), resume_grant->supportId},
                            unix_seconds_now());
        }
        if (!confirmed) return;
        std::lock_guard lock(binding_mutex);
        binding.clear();
        session_serial.fetch_add(1);
        if (!binding.begin_request(string_member(message, "operatorId"), false)) return;
    }
    bool bound = false;
    {
        std::lock_guard lock(binding_mutex);
        bound = connection_gate.bind_request(generation, binding, string_member(message, "operatorId"),
                                             string_member(message, "requestId"));
        if (bound) {
            std::lock_guard registration(registration_mutex);
            ticket = string_member(message, "ticket");
            ticket_serial = session_serial.load();
        }
    }
    if (bound) {
        post_text_event(UiEventKind::request_accepted, qor::utf8_to_utf16(string_member(message, "ticket")),
                        qor::utf8_to_utf16(string_member(message, "operatorName")), generation);
    }
}

void HostApp::on_request_ended_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                       std::uint64_t generation) {
    const std::string type = string_member(message, "type");
    {
        std::lock_guard lock(binding_mutex);
        if (!binding.has_request(string_member(message, "requestId"))) return;
        binding.clear();
        session_serial.fetch_add(1);
    }
    retire_recovery_binding(generation);
    session_live = false;
    std::lock_guard lock(session_control_mutex);
    stop_session_workers(true);
    reset_control_state();
    stop_udp_transport();
    release_remote_keys();
    const wchar_t* text = type == "request.rejected"  ? kRequestRejected
                          : type == "request.expired" ? kRequestExpired
                                                      : kRequestCancelled;
    post_text_event(UiEventKind::request_ended, text, L"", 0);
}

void HostApp::on_session_requested_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                           std::uint64_t generation) {
    if (!resumed_host_expects(*this, message)) return;
    const std::string session_id = string_member(message, "sessionId");
    const std::string request_id = string_member(message, "requestId");
    bool accepted = false;
    {
        std::lock_guard lock(binding_mutex);
        // Already bound to this very session: no second answer.
        if (!binding.requestId.empty() && binding.requestId == request_id && !binding.sessionId.empty() &&
            binding.sessionId == session_id) {
            return;
        }
        accepted = !shutting_down.load() &&
                   connection_gate.bind_session(generation, binding, string_member(message, "operatorId"), request_id,
                                                session_id);
        if (accepted) {
            connection->send(
                qor::Json{{"type", "session.accept"}, {"sessionId", session_id}, {"requestId", request_id}});
        }
    }
    if (accepted) {
        post_text_event(UiEventKind::status, kSessionAccepted, L"", 0);
    } else {
        connection->send(
            qor::Json{{"type", "session.reject"}, {"sessionId", session_id}, {"requestId", request_id}});
    }
}

void HostApp::on_session_started_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                         std::uint64_t generation) {
    if (!resumed_host_expects(*this, message)) return;
    {
        std::lock_guard lock(binding_mutex);
        const bool confirmed =
            !shutting_down.load() && connection_gate.accepts(generation) &&
            binding.confirm_session(string_member(message, "sessionId"), string_member(message, "requestId"));
        if (!confirmed) return;
        session_live = true;
    }
    session_resume_offered = message.get("rebootResume").bool_or(false);
    if (resume_mode.load()) {
        bool claimed = false;
        {
            std::lock_guard lock(reboot_mutex);
            claimed = reservation.confirm_request({string_member(message, "rebootId"),
                                                   string_member(message, "previousSessionId"),
                                                   string_member(message, "operatorId"),
                                                   {}});
        }
        if (claimed && reboot_machine->notify_claimed()) {
            std::lock_guard lock(reboot_mutex);
            if (resume_grant) qor::wipe_string(resume_grant->resumeToken);
        } else {
            session_live = false;
            connection->close();
            if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
            return;
        }
    }
    std::lock_guard control(session_control_mutex);
    if (!session_live.load() || shutting_down.load()) return;
    session_serial.fetch_add(1);
    {
        std::lock_guard screen(screen_state_mutex);
        selected_monitor = 0;
    }
    stop_session_workers(true);
    reset_control_state();
    uac_helper_connected = connection->is_verified() && qor::uac::is_expected_host_image();
    if (uac_helper_connected.load()) broker_client.connect();
    reset_capture_desktop();
    start_udp(message);
    qor::direct::retry223::Attempt attempt;
    const bool attempt_present = parse_direct_attempt(message, attempt);
    route = (!message.get("directTransport").bool_or(false) || attempt_present ||
             message.contains("directRetryVersion"))
                ? qor::direct::Path::relay
                : qor::direct::Path::negotiating;
    file_relay_enabled = !resume_mode.load() && file_relay_offered(message);
    file_cancel_enabled = !resume_mode.load() && qor::is_fresh_session_started(message);
    post_json_event(UiEventKind::session_started, message, generation, 0);
    send_monitor_list();
    start_screen_worker();
}

void HostApp::on_session_ended_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                       std::uint64_t generation) {
    {
        std::lock_guard lock(binding_mutex);
        if (!binding.clear_if(string_member(message, "requestId"), string_member(message, "sessionId"))) return;
        file_cancel_enabled = false;
        session_live = false;
    }
    retire_recovery_binding(generation);
    std::lock_guard control(session_control_mutex);
    release_remote_keys();
    session_serial.fetch_add(1);
    session_live = false;
    stop_session_workers(true);
    reset_control_state();
    stop_udp_transport();
    post_json_event(UiEventKind::reboot, message, generation, 0);
    post_json_event(UiEventKind::session_ended, message, generation, 0);
}

void HostApp::on_error_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                               std::uint64_t generation) {
    const std::string code = string_member(message, "code");
    if (string_member(message, "operation") == "p2p" && code.starts_with("P2P_")) {
        std::string sid;
        {
            std::lock_guard lock(binding_mutex);
            if (binding.bound) sid = binding.sessionId;
        }
        if (!sid.empty() && sid == string_member(message, "sessionId")) {
            post_bound_event(current_recovery() ? UiEventKind::recovery_path : UiEventKind::direct_path,
                             qor::Json{{"path", 2}}, direct_generation.load(), generation, sid, 0);
        }
        return;
    }
    if (code == "HOST_ALREADY_CONNECTED") {
        duplicate_host = true;
        connection->close();
        return;
    }
    if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::request_failed, 0);
    if (session_live.exchange(false) || !registered.load()) connection->close();
    clear_support_binding();
    post_text_event(UiEventKind::request_ended, kRequestFailed, L"", 0);
    const std::string text = string_member(message, "message");
    post_text_event(UiEventKind::status,
                    std::wstring(L"서버 오류: ") + (text.empty() ? std::wstring(L"요청 실패") : qor::utf8_to_utf16(text)),
                    L"", 0);
}
