#include "screen/input_gate.h"

#include "screen/input_gate_facts.h"
#include "screen/screen_geometry.h"
#include "screen/secure_input.h"

namespace qor {
namespace {

constexpr std::size_t kCaptureTokenBytes = 64;
constexpr int kMaxWheelDelta = 1200;  // ten notches: one message cannot spin a list away

std::string_view string_member(const Json& payload, std::string_view key) {
    const std::string* text = payload.get(key).string_ptr();
    return text ? std::string_view(*text) : std::string_view{};
}

}  // namespace

bool screen_input_allowed(const InputGateFacts& f) noexcept {
    if (!f.binding_current) return false;
    if (!f.capture_state || f.payload_epoch != f.capture_epoch || f.capture_epoch != f.capture_state->epoch) {
        return false;
    }
    if (!f.session_live || f.shutting_down || f.capture_desktop != kNormalDesktopFrame) return false;
    if (!f.input_desktop_default) return false;
    if (f.expected_desktop != "normal") return false;
    if (f.payload_token.size() != kCaptureTokenBytes || f.capture_token.size() != kCaptureTokenBytes ||
        f.payload_token != f.capture_token) {
        return false;
    }
    return f.capture_state->matches(f.geometry);
}

ScreenGeometry monitor_geometry(ControlHost& host, int index) {
    return monitor_geometry_in(host.platform().monitors(), index);
}

bool input_allowed(ControlHost& host, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp) {
    ScreenCaptureShared& capture = host.capture();
    InputGateFacts facts;
    facts.binding_current = host.binding_current(stamp);
    if (!facts.binding_current) return false;
    facts.payload_epoch = epoch;
    facts.capture_epoch = capture.capture_state.epoch;
    facts.session_live = host.session_live();
    facts.shutting_down = host.shutting_down();
    facts.capture_desktop = capture.capture_desktop.load();
    if (facts.payload_epoch != facts.capture_epoch || !facts.session_live || facts.shutting_down ||
        facts.capture_desktop != kNormalDesktopFrame) {
        return false;
    }
    facts.input_desktop_default = host.platform().input_desktop_is_default();
    facts.expected_desktop = string_member(payload, "expectedDesktop");
    facts.payload_token = string_member(payload, "captureToken");
    facts.capture_token = capture.capture_token;
    facts.capture_state = &capture.capture_state;
    facts.geometry = monitor_geometry(host, host.selected_monitor());
    return screen_input_allowed(facts);
}

bool is_operator_input_kind(std::string_view kind) noexcept {
    return kind.starts_with("mouse.") || kind == "key.down" || kind == "key.up";
}

void apply_operator_input(ControlHost& host, const Json& payload, const SessionStamp& stamp) {
    const std::string_view kind = string_member(payload, "kind");
    std::unique_lock lock(host.screen_state_mutex());
    ScreenCaptureShared& capture = host.capture();
    const std::uint32_t desktop = capture.capture_desktop.load();
    const Json& token = payload.get("captureToken");
    if (!host.session_live() || host.shutting_down() || desktop == kNoDeliveredFrame || capture.capture_token.empty() ||
        !token.is_string() || *token.string_ptr() != capture.capture_token) {
        return;
    }
    // A payload names one of the two desktops; which one must match the
    // picture is decided below (locally) or by the broker.
    const std::string_view expected = string_member(payload, "expectedDesktop");
    if (expected != "uac" && expected != "normal") return;
    if (host.uac_helper_connected()) {
        const ScreenGeometry geometry = capture.capture_state.geometry;
        if (!capture.capture_state.matches(geometry)) return;
        delegate_input(host, payload, stamp, geometry, lock);
        return;
    }
    // Facts kept from an earlier event on this picture, or looked up now; a
    // refusal below starts a new capture, whose events look them up again.
    const InputDesktopFacts& facts =
        host.kept_input_facts().current(host.platform(), capture.capture_state.epoch, capture.capture_token);
    const ScreenGeometry geometry = monitor_geometry_in(facts.monitors, host.selected_monitor());
    if (!capture.capture_state.matches(geometry) || expected != "normal" || !facts.input_desktop_default) {
        // The operator is looking at a picture that no longer exists: a new
        // one with a new token follows.
        host.reset_screen_capture_locked();
        return;
    }
    inject_local_input(host, kind, payload, geometry);
}

void inject_local_input(ControlHost& host, std::string_view kind, const Json& payload, const ScreenGeometry& geometry) {
    ControlPlatform& platform = host.platform();
    if (kind.starts_with("mouse.")) {
        const int x = clamped_int(payload.get("x"), 0, 0, geometry.width - 1);
        const int y = clamped_int(payload.get("y"), 0, 0, geometry.height - 1);
        if (kind == "mouse.wheel") {
            platform.mouse_wheel(clamped_int(payload.get("delta"), 0, -kMaxWheelDelta, kMaxWheelDelta));
            return;
        }
        platform.set_cursor_pos(geometry.left + x, geometry.top + y);
        const bool right = payload.get("button").string_or("left") == "right";
        if (kind == "mouse.down") {
            platform.mouse_button(right ? MouseButtonEvent::right_down : MouseButtonEvent::left_down);
        } else if (kind == "mouse.up") {
            platform.mouse_button(right ? MouseButtonEvent::right_up : MouseButtonEvent::left_up);
        }
        return;
    }
    if (kind != "key.down" && kind != "key.up") return;
    const int vk = payload.get("vk").int_or(0);
    if (vk < 1 || vk > 255) return;
    const bool extended = payload.get("extended").bool_or(false);
    const Json& scan = payload.get("scan");
    const int scan_code = scan.is_number() ? scan.int_or(0) : platform.scan_code_of(vk);
    host.key_state().inject(vk, scan_code, extended, kind == "key.up");
}

void release_held_keys(ControlHost& host, const Json& payload) {
    host.key_state().release_all();
    std::lock_guard lock(host.screen_state_mutex());
    if (!host.uac_helper_connected()) return;
    const bool secure = host.capture().capture_desktop.load() == kSecureDesktopFrame;
    host.broker_request(Json{{"type", "input"},
                             {"payload", payload},
                             {"monitorIndex", host.selected_monitor()},
                             {"expectedDesktop", secure ? "uac" : "normal"}});
}

bool send_key_shortcut(ControlHost& host, int vk, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp) {
    if (!input_allowed(host, payload, epoch, stamp) || host.platform().foreground_is_elevated()) return false;
    if (host.uac_helper_connected()) return broker_key_shortcut(host, vk, payload, epoch, stamp);
    // Such a host injects only through the broker.
    if (host.platform().is_expected_host_image()) return false;
    return inject_key_shortcut(host.key_state(), vk, [&] { return input_allowed(host, payload, epoch, stamp); });
}

}  // namespace qor
