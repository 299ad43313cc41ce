#include "screen/secure_input.h"

#include "screen/input_gate.h"
#include "screen/secure_input_reasons.h"

namespace qor {
namespace {

constexpr const char* kInputRecovered = "원격 입력이 복구되었습니다.";

}  // namespace

Json bounds_json(const ScreenGeometry& geometry) {
    return Json{{"left", geometry.left}, {"top", geometry.top}, {"width", geometry.width}, {"height", geometry.height}};
}

Json broker_input_request(const Json& payload, const ScreenGeometry& geometry) {
    Json inner = payload;
    if (inner.is_object()) {
        inner.make_object().erase("expectedDesktop");
        inner.make_object().erase("captureToken");
    }
    return Json{{"type", "input"},
                {"payload", std::move(inner)},
                {"monitorIndex", geometry.index},
                {"expectedDesktop", Json(payload.get("expectedDesktop").string_or(""))},
                {"expectedBounds", bounds_json(geometry)}};
}

void delegate_input(ControlHost& host, const Json& payload, const SessionStamp& stamp, const ScreenGeometry& geometry,
                    std::unique_lock<std::mutex>& screen_lock) {
    if (!host.broker_connected()) return;
    const Json reply = host.broker_request(broker_input_request(payload, geometry));
    // A lost link may have missed a desktop switch: the operator must work
    // on a new picture.
    if (!host.broker_connected()) host.reset_screen_capture_locked();
    screen_lock.unlock();

    if (reply.get("ok").bool_or(false)) {
        if (host.input_restricted().exchange(false)) {
            host.post_status(kInputRecovered);
            host.send_control(Json{{"kind", "screen.input.state"}, {"restricted", false}, {"message", kInputRecovered}});
        }
        return;
    }
    host.input_restricted() = true;
    const HelperRefusal refusal = describe_helper_refusal(reply);
    if (!host.helper_failure().should_report(refusal.key, host.platform().tick_ms())) return;
    if (const auto error = parse_helper_input_result(reply, host.binding_current(stamp))) {
        host.record_request_failed(*error);
    }
    host.post_status(refusal.text);
    host.send_control(Json{{"kind", "screen.input.state"}, {"restricted", true}, {"message", Json(refusal.text)}});
}

bool broker_key_shortcut(ControlHost& host, int vk, const Json& payload, std::uint64_t epoch,
                         const SessionStamp& stamp) {
    if (!host.broker_connected()) return false;
    const ScreenGeometry geometry = host.capture().capture_state.geometry;
    const Json request{{"type", "input"},
                       {"monitorIndex", geometry.index},
                       {"expectedDesktop", "normal"},
                       {"expectedBounds", bounds_json(geometry)},
                       {"payload", Json{{"kind", "key.shortcut"}, {"vk", vk}}}};
    const Json reply = host.broker_request(request);
    if (!host.broker_connected()) host.reset_screen_capture_locked();
    return reply.get("ok").bool_or(false) && input_allowed(host, payload, epoch, stamp);
}

}  // namespace qor
