#include "screen/control_dispatch.h"

#include <optional>

#include "foundation/session_codecs.h"
#include "foundation/support_tools_codec.h"
#include "screen/clipboard_request.h"
#include "screen/input_gate.h"
#include "screen/input_gate_facts.h"
#include "screen/screen_options.h"

namespace qor {
namespace {

struct HostRouteFacts {
    ControlHost& host;
    bool local_confirmation() { return host.local_confirmation().load(); }
    bool connection_verified() { return host.server_connection_verified(); }
    bool expected_host_image() { return host.kept_input_facts().expected_host_image(host.platform()); }
    bool uac_helper_connected() { return host.uac_helper_connected(); }
};

// One event in flight per feature: the flag is taken in one exchange, so two
// delivering threads never post the same feature twice, and given back when
// the event could not be posted.
template <class Post>
void post_single(std::atomic<bool>& pending, Post&& post) {
    if (pending.exchange(true)) return;
    if (!post()) pending = false;
}

}  // namespace

void dispatch_control(ControlHost& host, const Json& payload, const SessionStamp& stamp) {
    if (!host.session_live() || host.shutting_down()) return;
    switch (route_control_payload(payload, HostRouteFacts{host})) {
        case ControlRoute::support_tools:
            if (parse_support_tools230(payload) && host.binding_current(stamp)) {
                post_single(host.pending_tools230(), [&] { return host.post_support_tools230(payload, stamp); });
            }
            return;
        case ControlRoute::monitor_preview: {
            const PreviewRequestAnswer answer = monitor_preview_request(host, payload, stamp);
            if (answer.answer_due) {
                host.send_control(Json{{"kind", "screen.options.applied"}, {"monitorPreview2211", answer.granted}});
            }
            return;
        }
        case ControlRoute::support_close: host.post_support_close211(payload, stamp); return;
        case ControlRoute::chat: host.post_chat211(payload, stamp); return;
        case ControlRoute::frame_ack: {
            std::lock_guard lock(host.screen_state_mutex());
            const bool desktop_default = host.platform().input_desktop_is_default();
            const ScreenGeometry selected = monitor_geometry(host, host.selected_monitor());
            host.apply_clarity210_ack_locked(payload, stamp, selected, desktop_default);
            return;
        }
        case ControlRoute::end_decision:
            // The UI side checks the binding against the open prompt.
            if (parse_end_decision209(payload)) {
                post_single(host.pending_end_decision(), [&] { return host.post_end_decision209(payload, stamp); });
            }
            return;
        case ControlRoute::clipboard_hello: host.send_control(clipboard_ready_answer(payload)); return;
        case ControlRoute::keys_release: release_held_keys(host, payload); return;
        case ControlRoute::clipboard_request: handle_clipboard_request(host, payload, stamp); return;
        case ControlRoute::screen_options: handle_screen_options(host, payload, stamp); return;
        case ControlRoute::udp_ready: host.set_udp_ready(); return;
        case ControlRoute::udp_frame_received:
            host.set_udp_last_activity(static_cast<std::uint64_t>(host.platform().steady_ms()));
            return;
        // Screen frames leave UDP until the next "udp.frame.received".
        case ControlRoute::force_tcp: host.set_udp_last_activity(0); return;
        case ControlRoute::monitor_select: select_monitor(host, payload); return;
        case ControlRoute::input_restricted:
            host.send_control(
                Json{{"kind", "screen.input.state"}, {"restricted", true}, {"message", kRestrictedInputMessage}});
            return;
        case ControlRoute::input: apply_operator_input(host, payload, stamp); return;
        case ControlRoute::ignored:
        case ControlRoute::paused:
        case ControlRoute::clipboard_unverified: return;
    }
}

void set_local_confirmation(ControlHost& host, bool active, std::string_view message_utf8) {
    host.local_confirmation() = active;
    {
        // Input prepared against the picture before the dialog is refused.
        std::lock_guard lock(host.screen_state_mutex());
        host.reset_screen_capture_locked();
    }
    if (!active || !host.session_live()) return;
    dispatch_control(host, Json{{"kind", "keys.release"}}, host.support_stamp());
    host.send_control(Json{{"kind", "screen.file.confirmation"}, {"message", Json(message_utf8)}});
}

}  // namespace qor
