// Least forms of the screen sender and the control dispatcher, as the host
// core calls them, until screen sharing brings its own: whoever builds one of
// these for real moves it out of this file (and deletes the file with the
// last one).
//
// What they do meanwhile: no picture is captured or sent and no input is
// injected, so there are no held keys and no capture state to reset; the
// chat and operator-close payloads and the UDP signals are handed on as the
// dispatcher would, so the session's other features already work.
#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "host/server_messages.h"

#include <chrono>


void HostApp::dispatch_control(const qor::Json& payload, const SessionStamp& stamp) {
    if (!session_live.load() || shutting_down.load()) return;
    const std::string kind = payload.get("kind").string_or("");
    if (kind == "screen.options" && payload.contains("supportClose211")) {
        post_support_close211_event(payload, stamp);
    } else if (payload.contains("chat211")) {
        post_chat211_event(payload, stamp);
    } else if (kind == "udp.ready") {
        udp_ready = true;
    } else if (kind == "udp.frame.received") {
        udp_last_activity = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now().time_since_epoch())
                                                           .count());
    } else if (kind == "screen.force_tcp") {
        udp_last_activity = 0;
    }
}

bool HostApp::route_feature211(const qor::Json& message, const SessionStamp& stamp) {
    const qor::Json& payload = message.get("payload");
    const bool chat = payload.contains("chat211");
    if (!chat && !payload.contains("supportClose211")) return false;
    if (!is_relay_for_session(message, stamp.sessionId)) return true;
    if (chat) {
        const std::optional<qor::chat211::Message> parsed = qor::parse_chat211_payload(payload, true);
        if (!parsed || parsed->requestId != stamp.requestId || parsed->sessionId != stamp.sessionId) return true;
    } else {
        const std::optional<qor::SupportClose211> parsed = qor::parse_support_close211(payload);
        if (!parsed || parsed->requestId != stamp.requestId || parsed->sessionId != stamp.sessionId) return true;
    }
    dispatch_control(payload, stamp);
    return true;
}

void HostApp::flush_control_queue() {
    std::optional<PendingControlMessage> held;
    {
        std::lock_guard lock(pending_control_mutex);
        held = std::move(pending_control);
        pending_control.reset();
    }
    if (!held) return;
    {
        std::lock_guard lock(binding_mutex);
        if (!session_live.load() || !binding.bound || shutting_down.load() || held->requestId != binding.requestId ||
            held->sessionId != binding.sessionId || held->session_serial != session_serial.load() ||
            held->generation != connection_generation.load()) {
            return;
        }
    }
    if (send_media("control", held->payload)) return;
    std::lock_guard lock(pending_control_mutex);
    if (!pending_control) pending_control = std::move(held);
}

void HostApp::reset_screen_capture() {}
void HostApp::reset_screen_stream() {}
void HostApp::bind_screen_options_scope(const std::string&, std::uint64_t) {}
void HostApp::clear_screen_options_scope() {}
void HostApp::reset_capture_desktop() {}
void HostApp::release_remote_keys() {}
void HostApp::set_local_confirmation(bool on, std::wstring_view) { local_confirmation = on; }

// Sends no frames; keeps the two duties of the loop that other features
// rely on: the held control payload and the monitor list on request.
void screen_sender_thread(std::stop_token stop, HostApp& app) {
    constexpr std::int64_t kRoundNs = 100'000'000;
    while (!stop.stop_requested() && !app.workers_stop.load()) {
        app.flush_control_queue();
        if (app.monitor_list_pending.exchange(false)) app.send_monitor_list();
        if (!app.worker_signal.wait_for(kRoundNs)) return;
    }
}
