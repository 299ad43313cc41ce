#include "screen/screen_options.h"

#include "foundation/json_checks.h"
#include "screen/input_gate.h"
#include "screen/screen_geometry.h"

namespace qor {
namespace {

constexpr std::size_t kCaptureTokenBytes = 64;
constexpr int kMaxMonitorIndex = 15;

bool is_string(const Json& payload, std::string_view key) { return payload.get(key).is_string(); }
bool is_bool(const Json& payload, std::string_view key) { return payload.get(key).is_bool(); }
bool names_normal_desktop(const Json& payload) { return payload.get("expectedDesktop").string_or("") == "normal"; }

bool is_refresh_request(const Json& payload) {
    const Json& refresh = payload.get("refresh");
    return refresh.is_bool() && refresh.bool_or(false);
}

bool holds_running_token(const Json& payload, const std::string& capture_token) {
    const std::string* token = payload.get("captureToken").string_ptr();
    return token && token->size() == kCaptureTokenBytes && capture_token.size() == kCaptureTokenBytes &&
           *token == capture_token;
}

bool is_well_formed(const Json& payload) {
    if (payload.contains("clarity210")) {
        if (!is_bool(payload, "clarity210") || !is_bool(payload, "perf208") || !is_bool(payload, "rdpPointer") ||
            !names_normal_desktop(payload) || !is_string(payload, "captureToken")) {
            return false;
        }
        if (payload.get("clarity210").bool_or(false) && !payload.get("perf208").bool_or(false)) return false;
    }
    if (payload.contains("perf208")) {
        if (!is_bool(payload, "perf208") || !is_bool(payload, "rdpPointer") || !names_normal_desktop(payload) ||
            !is_string(payload, "captureToken")) {
            return false;
        }
    }
    if (payload.contains("refresh")) {
        if (!is_bool(payload, "refresh")) return false;
        if (is_refresh_request(payload)) {
            const int max_fps = payload.get("clarity210").bool_or(false) ? 30 : 20;
            if (!is_bool(payload, "rdpPointer") || !names_normal_desktop(payload) ||
                !is_string(payload, "captureToken") || !is_int_between(payload.get("qualityMode"), 0, 2) ||
                !is_int_between(payload.get("fps"), 5, max_fps)) {
                return false;
            }
        }
    }
    if (payload.contains("rdpPointer")) {
        if (!is_bool(payload, "rdpPointer") || !is_string(payload, "expectedDesktop") ||
            !is_string(payload, "captureToken")) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool apply_rdp_pointer(ControlHost& host, const Json& payload, const SessionStamp& stamp, bool allowed) {
    if (!payload.contains("rdpPointer")) return true;
    const Json& value = payload.get("rdpPointer");
    ScreenOptionsScope& scope = host.screen_options_scope();
    if (!value.is_bool() || !allowed || !host.session_live() || host.local_confirmation().load() ||
        host.shutting_down() || scope.sessionId.empty() || scope.sessionId != stamp.sessionId ||
        scope.session_serial == 0 || scope.session_serial != stamp.session_serial) {
        return false;
    }
    const bool on = value.bool_or(false);
    if (on != scope.rdpPointer) {
        scope.rdpPointer = on;
        host.reset_screen_capture_locked();
    }
    return true;
}

bool apply_screen_options(ControlHost& host, const Json& payload, const SessionStamp& stamp,
                          const ScreenGeometry& geometry, bool desktop_check) {
    if (!is_well_formed(payload)) return false;
    ScreenCaptureShared& capture = host.capture();
    const std::uint64_t epoch = capture.capture_state.epoch;
    const bool refresh = is_refresh_request(payload);
    if (payload.contains("rdpPointer") || refresh) {
        if (!host.binding_current(stamp) || !host.session_live() || host.shutting_down() ||
            capture.capture_desktop.load() != kNormalDesktopFrame || !desktop_check || !names_normal_desktop(payload) ||
            !holds_running_token(payload, capture.capture_token) || !capture.capture_state.matches(geometry) ||
            !apply_rdp_pointer(host, payload, stamp, true)) {
            return false;
        }
    }

    const int quality = clamped_int(payload.get("qualityMode"), 1, 0, 2);
    const bool quality_changed = quality != host.quality_mode();
    host.set_quality_mode(quality);

    const bool clarity_before = host.clarity210_enabled();
    bool clarity = false;
    if (payload.contains("clarity210")) {
        clarity = payload.get("clarity210").bool_or(false);
    } else {
        clarity = clarity_before && (!payload.contains("perf208") || payload.get("perf208").bool_or(false));
    }
    host.set_clarity210_enabled(clarity);

    host.set_frame_rate(clamped_int(payload.get("fps"), 10, 5, clarity ? 30 : 20));

    bool perf_changed = false;
    if (payload.contains("perf208")) {
        const bool perf = payload.get("perf208").bool_or(false);
        perf_changed = perf != host.perf208_enabled();
        host.set_perf208_enabled(perf);
    }

    if (quality_changed || refresh || perf_changed || clarity != clarity_before) {
        // The pointer option may have reset the capture already.
        if (capture.capture_state.epoch == epoch) host.reset_screen_capture_locked();
        // Frames leave UDP until the operator confirms UDP frames again.
        if (refresh) host.set_udp_last_activity(0);
    }
    return true;
}

void handle_screen_options(ControlHost& host, const Json& payload, const SessionStamp& stamp) {
    {
        std::lock_guard lock(host.screen_state_mutex());
        ScreenGeometry geometry;
        bool desktop_check = false;
        if (payload.contains("rdpPointer") || is_refresh_request(payload)) {
            geometry = monitor_geometry(host, host.selected_monitor());
            desktop_check = host.platform().input_desktop_is_default();
        }
        if (!apply_screen_options(host, payload, stamp, geometry, desktop_check)) return;
    }
    if (host.perf208_enabled() && host.route() == kControlRouteDirect) host.request_peer_screen_reset();
    host.send_control(Json{{"kind", "screen.options.applied"}});
}

PreviewRequestAnswer monitor_preview_request(ControlHost& host, const Json& payload, const SessionStamp& stamp) {
    PreviewRequestAnswer out;
    if (!payload.is_object() || payload.get("kind").string_or("") != "screen.options") return out;
    const Json& wanted = payload.get("monitorPreview2211");
    if (!wanted.is_bool()) return out;
    const bool start = wanted.bool_or(false);
    const std::size_t members = payload.as_object().size();
    const std::string* token = payload.get("captureToken").string_ptr();
    const bool bound_to_picture = has_exactly_keys(payload, {"kind", "monitorPreview2211", "captureToken", "expectedDesktop"}) &&
                                  token && token->size() == kCaptureTokenBytes && names_normal_desktop(payload);
    if (start ? !bound_to_picture : !(members == 2 || bound_to_picture)) return out;

    std::lock_guard lock(host.screen_state_mutex());
    if (!host.session_live() || host.shutting_down() || !host.binding_current(stamp)) return out;
    if (!start) {
        host.reset_screen_stream_locked();
        out.answer_due = true;
        return out;
    }
    if (host.workers_stop() || host.local_confirmation().load()) return out;
    ScreenCaptureShared& capture = host.capture();
    InputGateFacts facts;
    facts.binding_current = true;
    facts.payload_epoch = facts.capture_epoch = capture.capture_state.epoch;
    facts.session_live = true;
    facts.shutting_down = false;
    facts.capture_desktop = capture.capture_desktop.load();
    facts.input_desktop_default = host.platform().input_desktop_is_default();
    facts.expected_desktop = "normal";
    facts.payload_token = *token;
    facts.capture_token = capture.capture_token;
    facts.capture_state = &capture.capture_state;
    facts.geometry = monitor_geometry(host, host.selected_monitor());
    if (!screen_input_allowed(facts)) return out;

    const ScreenGeometry running = capture.capture_state.geometry;
    const std::uint64_t epoch = capture.capture_state.epoch;
    host.reset_screen_stream_locked();
    PreviewStream& previews = host.previews();
    previews.preview_binding = PreviewBinding{stamp.requestId, stamp.sessionId, stamp.session_serial};
    previews.preview_token = *token;
    previews.preview_epoch = epoch;
    previews.preview_connection_generation = host.connection_generation();
    previews.preview_direct_generation = host.direct_generation();
    const int route = host.route();
    previews.preview_route = route == kControlRouteDirect || route == kControlRouteRelay ? route : 3;
    previews.set_preview_geometry(running);
    previews.preview_pending = true;
    out.granted = true;
    out.answer_due = true;
    return out;
}

void select_monitor(ControlHost& host, const Json& payload) {
    {
        std::lock_guard lock(host.screen_state_mutex());
        const int index = clamped_int(payload.get("index"), 0, 0, kMaxMonitorIndex);
        if (index != host.selected_monitor()) {
            host.set_selected_monitor(index);
            host.reset_screen_capture_locked();
        }
    }
    host.set_monitor_list_pending();
    host.place_support_indicator();
}

}  // namespace qor
