// The HostApp methods of screen sharing and remote control that the host
// core calls, each handing over to the screen side's body of it
// (screen/control_dispatch_host_win.h, screen/screen_sender_host_win.h).
// The relayed chat and close routing and the held control payload's flush
// have no body there and are done here.
#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "host/server_messages.h"
#include "screen/control_dispatch_host_win.h"
#include "screen/screen_sender_host_win.h"

void HostApp::dispatch_control(const qor::Json& payload, const SessionStamp& stamp) {
    qor::dispatch_host_control(*this, payload, stamp);
}

void HostApp::set_local_confirmation(bool on, std::wstring_view text) {
    qor::set_host_local_confirmation(*this, on, text);
}

void HostApp::release_remote_keys() { qor::release_host_keys(*this); }

void HostApp::reset_screen_capture() { qor::reset_screen_capture_members(*this); }
void HostApp::reset_screen_stream() { qor::reset_screen_stream_members(*this); }

void HostApp::bind_screen_options_scope(const std::string& session_id, std::uint64_t serial) {
    screen_options_scope.bind(session_id, serial);
}
void HostApp::clear_screen_options_scope() { screen_options_scope.clear(); }

void HostApp::reset_capture_desktop() { capture_desktop = qor::kNoDeliveredFrame; }

void screen_sender_thread(qor::StopToken, HostApp& app) { qor::run_screen_sender_thread(app); }

bool HostApp::route_feature211(const qor::Json& message, const SessionStamp& stamp) {
    const qor::Json& payload = message.get("payload");
    const bool chat = payload.contains("chat211");
    if (!chat && !payload.contains("supportClose211")) return false;
    // Consumed from here on, whether or not it is honoured.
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
    // Tried again next round, unless a newer one was stored meanwhile.
    std::lock_guard lock(pending_control_mutex);
    if (!pending_control) pending_control = std::move(held);
}
