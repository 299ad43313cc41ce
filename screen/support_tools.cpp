#include "screen/support_tools.h"

#include "foundation/support_tools_codec.h"
#include "screen/input_gate.h"
#include "screen/secure_input.h"
#include "screen/support_tools_log.h"

namespace qor {

void handle_support_tools230(ControlHost& host, const Json& payload, const SessionStamp& stamp) {
    const std::optional<SupportToolsRequest230> request = parse_support_tools230(payload);
    if (!request) return;
    const auto report = [&](bool ok, std::string status, bool sas_available, std::uint32_t native_code) {
        if (!host.binding_current(stamp)) return;
        host.send_control(build_support_tools_result(
            request->id, request->operation, SupportToolsResult{ok, std::move(status), sas_available, native_code}));
    };
    // Each gate takes the epoch afresh: the request must still match the
    // picture at that moment.
    const auto gate_locked = [&] {
        return input_allowed(host, payload, host.capture().capture_state.epoch, stamp);
    };

    ScreenGeometry geometry;
    bool ready = false;
    {
        std::lock_guard lock(host.screen_state_mutex());
        ready = !host.local_confirmation().load() && gate_locked();
        if (ready) geometry = host.capture().capture_state.geometry;
    }
    if (!ready) {
        report(false, "screen_not_ready", false, 0);
        return;
    }

    switch (host.support_tools_log().admit(stamp.sessionId, request->id)) {
        case SupportToolsLog::Admission::limit_reached: report(false, "limit_reached", false, 0); return;
        case SupportToolsLog::Admission::duplicate: report(false, "duplicate", false, 0); return;
        case SupportToolsLog::Admission::accepted: break;
    }

    if (request->operation == support_tools::device_manager || request->operation == support_tools::services ||
        request->operation == support_tools::printers) {
        bool allowed = false;
        {
            std::lock_guard lock(host.screen_state_mutex());
            if (host.local_confirmation().load()) return;
            allowed = gate_locked();
        }
        if (!allowed || !host.binding_current(stamp) || !host.platform().input_desktop_is_default() ||
            host.local_confirmation().load() || host.shutting_down()) {
            return;
        }
        const auto [started, error] = host.platform().launch_support_tool(request->operation);
        report(started, started ? "started" : "launch_failed", false, error);
        return;
    }

    if (!host.uac_helper_connected() || !host.broker_connected()) {
        report(false, "helper_unavailable", false, 0);
        return;
    }
    Json broker_request{{"type", "secure.attention230"}, {"id", Json(request->id)}};
    if (request->operation == support_tools::secure_attention) {
        broker_request["operation"] = Json("send");
        broker_request["monitorIndex"] = Json(geometry.index);
        broker_request["expectedDesktop"] = Json("normal");
        broker_request["expectedBounds"] = bounds_json(geometry);
    } else {
        broker_request["operation"] = Json("status");
    }
    Json reply;
    {
        // Held through the exchange, so that no capture reset comes between
        // the gate and the broker acting on it.
        std::lock_guard lock(host.screen_state_mutex());
        if (host.local_confirmation().load() || !gate_locked()) return;
        reply = host.broker_request(broker_request);
    }
    const SupportToolsResult result = read_secure_attention_reply(reply);
    report(result.ok, result.status, result.sasAvailable, result.nativeCode);
}

}  // namespace qor
