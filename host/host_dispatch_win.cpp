// The one place where the host acts on a message from the support server.
// Runs on the network worker for every message of the current connection;
// the handlers below are tried in this order and the first match wins.
#include "foundation/diagnostics_recorder.h"
#include "foundation/session_codecs.h"
#include "foundation/signal_codecs.h"
#include "foundation/utilities.h"
#include "host/heartbeat.h"
#include "host/host_app.h"
#include "host/server_messages.h"
#include "uac/broker_entries.h"

namespace {

constexpr const wchar_t* kRequestRejected = L"상담원이 요청을 수락하지 않았습니다. 다시 선택해 요청할 수 있습니다.";
constexpr const wchar_t* kRequestExpired = L"대기 시간이 만료되었습니다. 다시 요청해 주세요.";
constexpr const wchar_t* kRequestCancelled = L"지원 요청이 취소되었습니다.";
constexpr const wchar_t* kSessionAccepted = L"선택한 상담원이 수락했습니다. 보안 연결을 준비합니다.";
constexpr const wchar_t* kRequestFailed = L"요청을 완료하지 못했습니다. 상담원을 새로고침하고 다시 요청해 주세요.";

std::string member(const qor::Json& message, std::string_view key) { return message.get(key).string_or(""); }

}  // namespace

void HostApp::on_server_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                std::uint64_t generation) {
    if (!connection_gate.accepts(generation)) return;
    const std::string type = member(message, "type");
    if (!connection->is_verified()) {
        connection->close();
        return;
    }

    if (type == "ping") {
        connection->send(qor::Json{{"type", "pong"}});
        return;
    }

    if (type == "pong") {
        std::shared_ptr<qor::host::wan::Heartbeat> beat;
        {
            std::lock_guard lock(heartbeat_mutex);
            beat = heartbeat;
        }
        if (beat && beat->generation == generation && !beat->stopped.load()) beat->last_activity.exchange(GetTickCount64());
        return;
    }

    if (route_reboot_message(message, generation)) return;

    if (type == "host.exit") {
        shutting_down = true;
        connection_gate.shut_down();
        session_serial.fetch_add(1);
        session_live = false;
        clear_support_binding();
        if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
        connection->close();
        return;
    }

    if (type == "host.registered") {
        const std::string support_id = member(message, "supportId");
        if (!is_support_id(support_id)) {
            connection->close();
            return;
        }
        {
            std::lock_guard lock(binding_mutex);
            if (!connection_gate.mark_registered(generation)) return;
            std::lock_guard registration(registration_mutex);
            pc_number = support_id;
            ticket.clear();
            registration_generation = generation;
            ticket_serial = 0;
            registered = true;
        }
        post_text_event(UiEventKind::registered, qor::utf8_to_utf16(support_id), L"", generation);
        server_resume_accepted = offers_reboot_resume(message.get("rebootResume"));
        if (resume_mode.load()) {
            post_json_event(UiEventKind::reboot, qor::Json{{"type", "local.reboot.claim"}, {"supportId", support_id}},
                            generation, 0);
        }
        post_operator_list(operator_list_limits(message), generation);
        connection->send(qor::Json{{"type", "host.operators.list"}});
        return;
    }

    if (type == "host.operators") {
        post_operator_list(message, generation);
        return;
    }

    if (type == "host.requested") {
        if (resume_mode.load()) {
            bool confirmed = false;
            {
                std::lock_guard lock(reboot_mutex);
                confirmed = registration_matches_grant(message) && resume_grant &&
                            reservation.confirm_registration(
                                {member(message, "rebootId"), member(message, "previousSessionId"),
                                 member(message, "operatorId"), resume_grant->supportId},
                                unix_seconds_now());
            }
            if (!confirmed) return;
            std::lock_guard lock(binding_mutex);
            binding.clear();
            session_serial.fetch_add(1);
            if (!binding.begin_request(member(message, "operatorId"), false)) return;
        }
        bool bound = false;
        {
            std::lock_guard lock(binding_mutex);
            bound = connection_gate.bind_request(generation, binding, member(message, "operatorId"),
                                                 member(message, "requestId"));
            if (bound) {
                std::lock_guard registration(registration_mutex);
                ticket = member(message, "ticket");
                ticket_serial = session_serial.load();
            }
        }
        if (bound) {
            post_text_event(UiEventKind::request_accepted, qor::utf8_to_utf16(member(message, "ticket")),
                            qor::utf8_to_utf16(member(message, "operatorName")), generation);
        }
        return;
    }

    if (type == "request.cancelled" || type == "request.rejected" || type == "request.expired") {
        {
            std::lock_guard lock(binding_mutex);
            if (!binding.has_request(member(message, "requestId"))) return;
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
        return;
    }

    if (type == "session.requested") {
        if (resume_mode.load()) {
            std::lock_guard lock(reboot_mutex);
            if (!registration_matches_grant(message) || reservation.state != qor::host::reboot::ReservationState::request_registered) {
                return;
            }
        }
        const std::string session_id = member(message, "sessionId");
        const std::string request_id = member(message, "requestId");
        bool accepted = false;
        {
            std::lock_guard lock(binding_mutex);
            // Already bound to this very session: no second answer.
            if (!binding.requestId.empty() && binding.requestId == request_id && !binding.sessionId.empty() &&
                binding.sessionId == session_id) {
                return;
            }
            accepted = !shutting_down.load() &&
                       connection_gate.bind_session(generation, binding, member(message, "operatorId"), request_id,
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
        return;
    }

    if (type == "session.started") {
        if (resume_mode.load()) {
            std::lock_guard lock(reboot_mutex);
            if (!registration_matches_grant(message) || reservation.state != qor::host::reboot::ReservationState::request_registered) {
                return;
            }
        }
        {
            std::lock_guard lock(binding_mutex);
            const bool confirmed = !shutting_down.load() && connection_gate.accepts(generation) &&
                                   binding.confirm_session(member(message, "sessionId"), member(message, "requestId"));
            if (!confirmed) return;
            session_live = true;
        }
        session_resume_offered = message.get("rebootResume").bool_or(false);
        if (resume_mode.load()) {
            bool claimed = false;
            {
                std::lock_guard lock(reboot_mutex);
                claimed = reservation.confirm_request(
                    {member(message, "rebootId"), member(message, "previousSessionId"), member(message, "operatorId"), {}});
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
        return;
    }

    if (type == "file.cancel.request") {
        if (!file_cancel_enabled.load() || resume_mode.load()) return;
        SessionStamp stamp;
        {
            std::lock_guard lock(binding_mutex);
            if (!binding.bound || !session_live.load()) return;
            stamp = {binding.requestId, binding.sessionId, session_serial.load()};
        }
        FileCancelRequest request;
        if (!parse_file_cancel_request(message, stamp.sessionId, request)) return;
        if (queued_file_cancel_events.fetch_add(1) >= max_queued_file_cancel_events) {
            give_back_event_slot(queued_file_cancel_events);
            return;
        }
        auto event = std::make_unique<UiEvent>();
        event->kind = static_cast<std::uint32_t>(UiEventKind::file_cancel_request);
        event->payload = message;
        event->generation = generation;
        event->session_serial = stamp.session_serial;
        event->bound_request = stamp.requestId;
        if (!post_event(std::move(event))) give_back_event_slot(queued_file_cancel_events);
        return;
    }

    if (type == "relay") {
        const std::string channel = member(message, "channel");
        if (channel != "file" && channel != "control") return;
        SessionStamp stamp;
        {
            std::lock_guard lock(binding_mutex);
            if (!binding.bound || !session_live.load() || !is_relay_for_session(message, binding.sessionId)) return;
            stamp = {binding.requestId, binding.sessionId, session_serial.load()};
        }
        const qor::Json& payload = message.get("payload");

        if (channel == "file") {
            if (!file_relay_enabled.load() || resume_mode.load()) return;
            if (!relayed_file_message_admitted(payload, stamp.sessionId)) return;
            if (queued_file_relay_events.fetch_add(1) >= max_queued_file_relay_events) {
                give_back_event_slot(queued_file_relay_events);
                // The window thread cancels every transfer: a lost file
                // message would corrupt the one it belongs to.
                if (file_relay_overflow) *file_relay_overflow = true;
                return;
            }
            auto event = std::make_unique<UiEvent>();
            event->kind = static_cast<std::uint32_t>(UiEventKind::file_relay);
            event->payload = payload;
            event->generation = generation;
            event->session_serial = stamp.session_serial;
            event->bound_request = stamp.requestId;
            if (!post_event(std::move(event))) give_back_event_slot(queued_file_relay_events);
            return;
        }

        const std::string kind = member(payload, "kind");
        if (kind == "p2p.path") {
            // A relayed report can only move the session to the relay.
            if (all_of4(session_live.load(), member(message, "sessionId") == stamp.sessionId, payload.is_object(),
                        is_relayed_path_to_relay(payload))) {
                post_bound_event(UiEventKind::direct_path, qor::Json{{"path", 2}}, direct_generation.load(), generation,
                                 stamp.sessionId, 1);
            }
            return;
        }
        if (kind == "p2p.signal" || kind == "p2p.retry") {
            auto event = std::make_unique<UiEvent>();
            event->kind = static_cast<std::uint32_t>(UiEventKind::direct_signal);
            event->payload = payload;
            event->payload["boundSession"] = qor::Json(stamp.sessionId);
            event->generation = generation;
            event->session_serial = stamp.session_serial;
            event->bound_request = stamp.requestId;
            post_event(std::move(event));
            return;
        }
        if (route_feature211(message, stamp)) return;
        if (route.load() == qor::direct::Path::relay && recovery_allows_relay() && !is_file_kind(kind)) {
            dispatch_control(payload, stamp);
        }
        return;
    }

    if (type == "session.ended" || type == "session.timeout") {
        {
            std::lock_guard lock(binding_mutex);
            if (!binding.clear_if(member(message, "requestId"), member(message, "sessionId"))) return;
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
        return;
    }

    if (type == "error") {
        const std::string code = member(message, "code");
        if (member(message, "operation") == "p2p" && code.starts_with("P2P_")) {
            std::string sid;
            {
                std::lock_guard lock(binding_mutex);
                if (binding.bound) sid = binding.sessionId;
            }
            if (!sid.empty() && sid == member(message, "sessionId")) {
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
        const std::string text = member(message, "message");
        post_text_event(UiEventKind::status,
                        std::wstring(L"서버 오류: ") + (text.empty() ? std::wstring(L"요청 실패") : qor::utf8_to_utf16(text)),
                        L"", 0);
        return;
    }
}
