// The session route: the relayed control channel as the network worker
// receives it, and on the UI thread the direct-path worker events (kinds 9 to
// 12), with and without a recovery, and everything a route change implies.
#include "foundation/json.h"
#include "host/host_app.h"
#include "host/server_messages.h"

namespace {

qor::Json without_bound_session(const qor::Json& payload) {
    qor::Json copy = payload;
    if (copy.is_object()) copy.make_object().erase("boundSession");
    return copy;
}

bool is_direct_only_kind(std::string_view kind) {
    return kind.starts_with("file.") || kind.starts_with("folder.") || kind.starts_with("p2p.");
}

}  // namespace

bool HostApp::on_direct_event(UiEvent& event) {
    const auto kind = static_cast<UiEventKind>(event.kind);
    if (event.kind < static_cast<std::uint32_t>(UiEventKind::direct_signal) ||
        event.kind > static_cast<std::uint32_t>(UiEventKind::recovery_path)) {
        return false;
    }
    const std::string* bound = event.payload.get("boundSession").string_ptr();
    if (!session_live.load() || shutting_down.load() || !bound || *bound != file_session_id) return true;
    if (const std::shared_ptr<qor::direct::retry223::Recovery> installed = current_recovery()) {
        return on_recovery_event(event, installed);
    }
    if (kind == UiEventKind::recovery_path) return true;
    if (kind == UiEventKind::direct_signal) {
        if (const std::shared_ptr<qor::direct::Peer> peer = current_peer()) {
            peer->apply_signal(without_bound_session(event.payload));
        }
        return true;
    }

    const qor::Json& generation = event.payload.get("generation");
    if (!session_live.load() || !generation.is_number() ||
        static_cast<std::uint64_t>(generation.number_or(-1)) != direct_generation.load() || bound->empty()) {
        return true;
    }

    if (kind == UiEventKind::direct_path) {
        int reported = event.payload.get("path").int_or(0);
        if (reported == 3) reported = 2;
        if (reported < 0 || reported > 2) return true;
        const bool remote_origin = event.value == 1;
        if (remote_origin && reported != 2) return true;
        const auto path = static_cast<qor::direct::Path>(reported);
        const qor::direct::Path current = route.load();
        // Once on the relay a session stays there.
        if (current == qor::direct::Path::relay || path == current) return true;

        {
            std::lock_guard lock(screen_state_mutex);
            perf208_enabled = false;
            clarity210_enabled = false;
            reset_screen_capture();
            route = path;
        }
        SessionStamp stamp;
        {
            std::lock_guard lock(binding_mutex);
            stamp = {binding.requestId, binding.sessionId, session_serial.load()};
        }
        dispatch_control(qor::Json{{"kind", "keys.release"}}, stamp);
        update_file_route(false);
        if (path == qor::direct::Path::relay) {
            if (const std::shared_ptr<qor::direct::Peer> peer = current_peer()) {
                peer->relay_requested();
                peer->close();
            }
        }
        report_path(path, remote_origin);
        const wchar_t* text = resume_mode.load() ? L"재부팅 복귀 세션에서는 파일 전송을 사용할 수 없습니다. 일반 Host를 다시 실행해 주세요."
                              : path == qor::direct::Path::direct      ? L"직접 연결 · 파일 전송 가능"
                              : path == qor::direct::Path::negotiating ? L"직접 연결 확인 중 · 최대 6초"
                              : file_relay_enabled.load()              ? L"서버 중계 · 파일 전송 최대 256 KiB/s"
                                                                       : L"서버 중계 · 파일 전송은 새 서버가 필요합니다";
        if (status_label) set_window_text(status_label, text);
        if (path != qor::direct::Path::negotiating) monitor_list_pending = true;
        return true;
    }

    // Direct data (kind 11).
    if (route.load() != qor::direct::Path::direct) return true;
    SessionStamp stamp;
    {
        std::lock_guard lock(binding_mutex);
        stamp = {binding.requestId, binding.sessionId, session_serial.load()};
    }
    if (!deliver_direct_data(event, stamp) && file_transfer) file_transfer->cancel_all(false);
    return true;
}

// One direct-data event: control messages to the dispatcher (those only the
// direct path may carry stay there), file messages to the transfer, a file
// offer asking the customer first unless files go to Downloads. False when
// the peer's data was refused: unreadable, or the transfer threw.
bool HostApp::deliver_direct_data(const UiEvent& event, const SessionStamp& stamp) {
    const std::string channel = event.payload.get("channel").string_or("");
    if (resume_mode.load() && channel == "file") return true;
    try {
        const std::string* data = event.payload.get("data").string_ptr();
        if (!data) return true;
        const qor::Json message = qor::Json::parse(*data);
        const std::string message_kind = message.get("kind").string_or("");
        if (channel != "file") {
            if (!is_direct_only_kind(message_kind)) dispatch_control(message, stamp);
            return true;
        }
        return !file_transfer || hand_file_message(message, true);
    } catch (...) {
        return false;
    }
}

bool HostApp::on_recovery_event(UiEvent& event, const std::shared_ptr<qor::direct::retry223::Recovery>& installed) {
    const std::shared_ptr<RecoveryBinding223> binding_copy = recovery_binding_snapshot();
    if (!recovery_event_current(event, binding_copy)) return true;
    const auto kind = static_cast<UiEventKind>(event.kind);
    if (kind == UiEventKind::recovery_path) {
        installed->fall_back("direct_protocol_rejected");
        return true;
    }
    if (kind == UiEventKind::direct_signal) {
        installed->handle_message(without_bound_session(event.payload));
        return true;
    }
    if (kind == UiEventKind::direct_path && event.value == 1) {
        installed->handle_message(qor::Json{{"kind", "p2p.path"}, {"path", "relay"}});
        return true;
    }
    const std::uint64_t epoch = installed->path_epoch();
    if (event.recovery_binding != binding_copy || event.path_epoch == 0 || event.path_epoch != epoch ||
        event.path_epoch != binding_copy->announced_path_epoch.load()) {
        return true;
    }

    if (kind == UiEventKind::direct_path) {
        const int reported = event.payload.get("path").int_or(0);
        if (reported != 1 && reported != 2) return true;
        const auto path = static_cast<qor::direct::Path>(reported);
        if (path != installed->path()) return true;
        if (binding_copy->applied_path_epoch.load() == event.path_epoch && route.load() == path) return true;
        {
            std::lock_guard lock(screen_state_mutex);
            perf208_enabled = false;
            clarity210_enabled = false;
            reset_screen_capture();
            route = path;
            binding_copy->applied_path_epoch = event.path_epoch;
        }
        SessionStamp stamp;
        {
            std::lock_guard lock(binding_mutex);
            stamp = {binding.requestId, binding.sessionId, session_serial.load()};
        }
        dispatch_control(qor::Json{{"kind", "keys.release"}}, stamp);
        update_file_route(true);
        const wchar_t* text = resume_mode.load()                      ? L"재부팅 복귀 세션 · 파일 전송 비활성"
                              : path == qor::direct::Path::direct ? L"직접 연결 · 파일 전송 가능"
                              : file_relay_enabled.load()
                                  ? L"서버 중계 · 파일 전송 최대 256 KiB/s · 직접 연결 재시도 중"
                                  : L"서버 중계 연결 · 직접 연결을 백그라운드에서 재시도합니다";
        if (status_label) set_window_text(status_label, text);
        monitor_list_pending = true;
        return true;
    }

    // Direct data (kind 11) through the recovery's connected peer.
    if (route.load() != qor::direct::Path::direct || !binding_copy->active.load() ||
        !binding_copy->epochs_at(event.path_epoch) || !installed->connected_peer()) {
        return true;
    }
    // Data the operator's program sent that cannot be read or handled ends
    // this attempt as a failed delivery does, and the recovery tries again;
    // only the server's refusal of the direct protocol ends it for good.
    if (!deliver_direct_data(event, {binding_copy->requestId, binding_copy->sessionId, binding_copy->session_count})) {
        installed->fall_back("direct_message_failed");
        if (file_transfer) file_transfer->cancel_all(false);
    }
    return true;
}

// --- Server messages of the relayed control channel (network worker) ---

// A "relay" message on the network worker: only the live session's, and only
// on the file or the control channel.
void HostApp::on_relay_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                               std::uint64_t generation) {
    const std::string channel = string_member(message, "channel");
    if (channel != "file" && channel != "control") return;
    SessionStamp stamp;
    {
        std::lock_guard lock(binding_mutex);
        if (!binding.bound || !session_live.load() || !is_relay_for_session(message, binding.sessionId)) return;
        stamp = {binding.requestId, binding.sessionId, session_serial.load()};
    }
    const qor::Json& payload = message.get("payload");

    if (channel == "file") {
        on_relayed_file_message(payload, stamp, generation);
    } else {
        on_relayed_control_message(message, payload, stamp, generation);
    }
}

// A relayed control payload, on the network worker. The kinds are tried in
// this order and the first match wins: the path report, the direct-path
// signals, the chat and close features, and last the control dispatcher,
// which takes the rest only while the session runs on the relay.
void HostApp::on_relayed_control_message(const qor::Json& message, const qor::Json& payload,
                                         const SessionStamp& stamp, std::uint64_t generation) {
    const std::string kind = string_member(payload, "kind");
    if (kind == "p2p.path") {
        // A relayed report can only move the session to the relay.
        if (all_of4(session_live.load(), string_member(message, "sessionId") == stamp.sessionId, payload.is_object(),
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
}
