// The one entry for everything the operator sends on the "control" channel:
// for one payload it decides which handler runs, after which checks, and
// what is answered. Refusals are silent; the only answers are the ones the
// handlers give. Runs on the thread that delivered the payload (network
// worker for relayed payloads, UI thread for direct ones and for the
// "keys.release" the host feeds itself).
#pragma once

#include <string_view>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/control_dispatch_host.h"

namespace qor {

// Which row of the dispatch table a payload takes, in table order.
enum class ControlRoute {
    ignored,
    support_tools,
    monitor_preview,
    support_close,
    chat,
    paused,  // a local confirmation is open
    frame_ack,
    end_decision,
    clipboard_unverified,
    clipboard_hello,
    keys_release,
    clipboard_request,
    screen_options,
    udp_ready,
    udp_frame_received,
    force_tcp,
    monitor_select,
    input_restricted,  // an installed host without its broker
    input,
};

struct ControlRouteFacts {
    bool local_confirmation = false;
    bool connection_verified = false;
    bool expected_host_image = false;
    bool uac_helper_connected = false;
};

// The table itself, first matching row wins. Facts are asked for only by
// the rows that need them.
template <class Facts>
ControlRoute route_control_payload(const Json& payload, Facts&& facts);

void dispatch_control(ControlHost& host, const Json& payload, const SessionStamp& stamp);

// HostApp::set_local_confirmation: while a local dialog is open remote input
// pauses; opening one releases held keys and tells the operator `message`.
void set_local_confirmation(ControlHost& host, bool active, std::string_view message_utf8);

inline constexpr const char* kRestrictedInputMessage = "관리자 화면 보조서비스 연결 확인 필요 · Host를 다시 실행해 주세요";

// ---- template definition ----

bool is_operator_input_kind(std::string_view kind) noexcept;

template <class Facts>
ControlRoute route_control_payload(const Json& payload, Facts&& facts) {
    const std::string* kind_text = payload.get("kind").string_ptr();
    const std::string_view kind = kind_text ? std::string_view(*kind_text) : std::string_view{};
    const bool options = kind == "screen.options";
    if (options && payload.contains("supportTools230")) return ControlRoute::support_tools;
    if (options && payload.contains("monitorPreview2211")) return ControlRoute::monitor_preview;
    if (options && payload.contains("supportClose211")) return ControlRoute::support_close;
    if (payload.contains("chat211")) return ControlRoute::chat;
    if (kind != "keys.release" && facts.local_confirmation()) return ControlRoute::paused;
    if (options && payload.contains("clarity210Ack")) return ControlRoute::frame_ack;
    if (options && payload.contains("supportEndDecision209")) return ControlRoute::end_decision;
    if (kind.starts_with("clipboard.")) {
        if (!facts.connection_verified()) return ControlRoute::clipboard_unverified;
        if (kind == "clipboard.hello") return ControlRoute::clipboard_hello;
        if (kind == "clipboard.copy" || kind == "clipboard.get" || kind == "clipboard.paste") {
            return ControlRoute::clipboard_request;
        }
        return ControlRoute::ignored;
    }
    if (kind == "keys.release") return ControlRoute::keys_release;
    if (options) return ControlRoute::screen_options;
    if (kind == "udp.ready") return ControlRoute::udp_ready;
    if (kind == "udp.frame.received") return ControlRoute::udp_frame_received;
    if (kind == "screen.force_tcp") return ControlRoute::force_tcp;
    if (kind == "monitor.select") return ControlRoute::monitor_select;
    if (is_operator_input_kind(kind)) {
        if (!facts.uac_helper_connected() && facts.expected_host_image()) return ControlRoute::input_restricted;
        return ControlRoute::input;
    }
    return ControlRoute::ignored;
}

}  // namespace qor
