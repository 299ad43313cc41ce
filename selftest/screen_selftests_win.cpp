// Screen sharing without a network: where the support indicator goes and how
// it follows relayouts, and which "screen.options" messages the host accepts
// for a fixture session (refresh, the perf208 and clarity210 profiles, the
// clarity210 acknowledgement, the operator's pointer option), with the
// capture resets they cause.
#include <windows.h>

#include <mutex>

#include "foundation/screen_codecs.h"
#include "host/host_app.h"
#include "screen/control_dispatch_host_win.h"
#include "screen/input_gate.h"
#include "screen/screen_sender_host_win.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"
#include "ui/window_geometry.h"

namespace selftest {
namespace {

using qor::Json;
using qor::ScreenGeometry;

const std::string kCaptureToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kForeignToken = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

struct SessionFixture {
    const char* operator_id;
    const char* request_id;
    const char* session_id;
    std::uint64_t serial;

    SessionStamp stamp() const { return SessionStamp{request_id, session_id, serial}; }
};

// The production binding rules for a session the operator started.
bool bind_fixture_session(HostApp& app, const SessionFixture& f) {
    std::lock_guard lock(app.binding_mutex);
    return app.binding.begin_request(f.operator_id, false) && app.binding.bind_request(f.operator_id, f.request_id) &&
           app.binding.bind_session(f.operator_id, f.request_id, f.session_id) &&
           app.binding.confirm_session(f.session_id, f.request_id);
}

// A running capture of `geometry` on the normal desktop under `token`.
void arm_capture(HostApp& app, const ScreenGeometry& geometry) {
    std::lock_guard lock(app.screen_state_mutex);
    app.capture_token = kCaptureToken;
    if (qor::is_valid_geometry(geometry)) {
        app.capture_state.geometry = geometry;
        app.capture_state.valid = true;
    }
    app.capture_desktop = qor::kNormalDesktopFrame;
}

std::uint64_t capture_epoch(HostApp& app) {
    std::lock_guard lock(app.screen_state_mutex);
    return app.capture_state.epoch;
}

bool apply_options(HostApp& app, const Json& message, const SessionStamp& stamp, const ScreenGeometry& geometry,
                   bool normal_desktop = true) {
    std::lock_guard lock(app.screen_state_mutex);
    return qor::host_apply_screen_options(app, message, stamp, geometry, normal_desktop);
}

bool apply_pointer(HostApp& app, const Json& message, const SessionStamp& stamp, bool normal_desktop = true) {
    std::lock_guard lock(app.screen_state_mutex);
    return qor::host_apply_rdp_pointer(app, message, stamp, normal_desktop);
}

// Refused, and the capture epoch did not move.
bool refused_without_reset(HostApp& app, const Json& message, const SessionStamp& stamp,
                           const ScreenGeometry& geometry, bool normal_desktop = true) {
    const std::uint64_t before = capture_epoch(app);
    return !apply_options(app, message, stamp, geometry, normal_desktop) && capture_epoch(app) == before;
}

// Refused while `flag` is set for the one call.
bool refused_while(HostApp& app, std::atomic<bool>& flag, const Json& message, const SessionStamp& stamp,
                   const ScreenGeometry& geometry) {
    flag = true;
    const bool refused = refused_without_reset(app, message, stamp, geometry);
    flag = false;
    return refused;
}

Json with(Json message, const char* key, Json value) {
    message[key] = std::move(value);
    return message;
}

Json without(const Json& message, std::string_view key) {
    Json::Members members = message.as_object();
    members.erase(std::string(key));
    return Json(std::move(members));
}

const Json kNonBooleans[] = {Json(1), Json("true"), Json(nullptr), Json(Json::Elements{}), Json(Json::Members{})};

SessionStamp with_serial(SessionStamp stamp, std::uint64_t serial) {
    stamp.session_serial = serial;
    return stamp;
}

void reset_capture(HostApp& app) {
    std::lock_guard lock(app.screen_state_mutex);
    app.reset_screen_capture();
}

void clear_scope(HostApp& app) {
    std::lock_guard lock(app.screen_state_mutex);
    app.screen_options_scope.clear();
}

void bind_scope(HostApp& app, const char* session_id, std::uint64_t serial) {
    std::lock_guard lock(app.screen_state_mutex);
    app.screen_options_scope.bind(session_id, serial);
}

// The fixture session's clean-up: binding, live flag, serial, profiles, the
// options scope and the capture.
void clear_session_fixture(HostApp& app) {
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
    }
    app.session_live = false;
    app.session_serial = 0;
    app.perf208_enabled = false;
    app.clarity210_enabled = false;
    clear_scope(app);
    reset_capture(app);
}

bool no_connection_peer_or_worker(HostApp& app) {
    return !app.server_connection() && !app.current_peer() && !screen_worker_running(app);
}

bool same_rect(const RECT& r, const PixelRect& p) {
    return r.left == p.left && r.top == p.top && r.right == p.right && r.bottom == p.bottom;
}

RECT window_rect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

}  // namespace

std::uint32_t rdp_pointer_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || app.server_connection() || screen_worker_running(app)) {
        return 950;
    }
    const SessionStamp stamp{"request", "session", 17};
    app.session_live = true;
    app.session_serial = 17;
    bind_scope(app, "session", 17);
    const auto in_force = [&app] {
        std::lock_guard lock(app.screen_state_mutex);
        const qor::ScreenOptionsScope& scope = app.screen_options_scope;
        return scope.rdpPointer && !scope.sessionId.empty() && scope.session_serial != 0 &&
               scope.session_serial == app.session_serial.load() && app.session_live.load() &&
               !app.local_confirmation.load() && !app.shutting_down.load();
    };
    const Json on{{"rdpPointer", true}};
    const Json off{{"rdpPointer", false}};

    if (in_force()) return 951;
    const std::uint64_t e = capture_epoch(app);
    if (!apply_pointer(app, on, stamp) || !in_force() || capture_epoch(app) != e + 1) return 952;
    const std::uint64_t e2 = capture_epoch(app);
    if (!apply_pointer(app, on, stamp) || capture_epoch(app) != e2) return 953;
    for (const Json& value : kNonBooleans) {
        if (apply_pointer(app, Json{{"rdpPointer", value}}, stamp) || !in_force() || capture_epoch(app) != e2) return 954;
    }
    if (apply_pointer(app, off, with_serial(stamp, 16)) || !in_force()) return 955;
    if (apply_pointer(app, off, SessionStamp{"request", "other", 17}) || !in_force()) return 956;
    if (apply_pointer(app, off, stamp, false) || !in_force()) return 957;

    app.local_confirmation = true;
    if (apply_pointer(app, off, stamp) || in_force()) return 958;
    app.local_confirmation = false;
    app.session_live = false;
    if (apply_pointer(app, off, stamp) || in_force()) return 959;
    app.session_live = true;
    app.shutting_down = true;
    if (apply_pointer(app, off, stamp) || in_force()) return 960;
    app.shutting_down = false;

    app.stop_session_workers(true);
    bool scope_pointer = false;
    {
        std::lock_guard lock(app.screen_state_mutex);
        scope_pointer = app.screen_options_scope.rdpPointer;
    }
    if (in_force() || scope_pointer) return 961;
    bind_scope(app, "replacement", 18);
    app.session_serial = 18;
    if (in_force() || apply_pointer(app, on, stamp)) return 962;

    app.session_live = false;
    clear_scope(app);
    return 0;
}

namespace {

void set_shared_monitor(HostApp& app, int index) {
    std::lock_guard lock(app.screen_state_mutex);
    app.selected_monitor = index;
}

// The work areas the indicator is placed in, counted: monitor 0 at 96 DPI
// left of the primary, monitor 1 at 144 DPI above it, 32 pixels narrower
// for every step of `variant`.
struct IndicatorAreas {
    int calls = 0;
    int variant = 0;

    HostWindowThread::OverlayArea area(int monitor) {
        ++calls;
        if (monitor == 0) return HostWindowThread::OverlayArea{PixelRect{-1920, 32, 0, 1040}, 96};
        return HostWindowThread::OverlayArea{PixelRect{32, -900, 1312 - 32 * variant, -20}, 144};
    }
};

// Placed on the shared monitor's work area, hidden, never activated, a
// topmost tool window; a move by the customer survives the blink timer; a
// relayout, a work-area change and a display change place it again.
std::uint32_t check_indicator_placement(HostApp& app, IndicatorAreas& areas) {
    set_shared_monitor(app, 0);
    app.session_live = true;
    app.blink = false;
    SetTimer(app.main_window, timer_id::blink, 750, nullptr);

    app.place_support_indicator(true);
    InvalidateRect(app.support_indicator, nullptr, TRUE);
    if (!same_rect(window_rect(app.support_indicator), indicator_layout(PixelRect{-1920, 32, 0, 1040}, 96).window) ||
        IsWindowVisible(app.support_indicator) ||
        SendMessageW(app.support_indicator, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(app.main_window),
                     MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)) != MA_NOACTIVATE) {
        return 1061;
    }
    const LONG_PTR exstyle = GetWindowLongPtrW(app.support_indicator, GWL_EXSTYLE);
    constexpr LONG_PTR kOverlayStyles = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
    if ((exstyle & kOverlayStyles) != kOverlayStyles) return 1062;

    const RECT placed = window_rect(app.support_indicator);
    SetWindowPos(app.support_indicator, nullptr, placed.left + 32, placed.top + 80, 0, 0,
                 SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
    const int calls_before = areas.calls;
    SendMessageW(app.main_window, WM_TIMER, timer_id::blink, 0);
    const RECT moved = window_rect(app.support_indicator);
    if (areas.calls != calls_before || moved.left != placed.left + 32 || moved.top != placed.top + 80 ||
        moved.right != placed.right + 32 || moved.bottom != placed.bottom + 80) {
        return 1063;
    }

    set_shared_monitor(app, 1);
    SendMessageW(app.main_window, WM_HOST_RELAYOUT, 0, 0);
    if (!same_rect(window_rect(app.support_indicator), indicator_layout(PixelRect{32, -900, 1312, -20}, 144).window)) {
        return 1064;
    }
    areas.variant = 1;
    SendMessageW(app.main_window, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    if (!same_rect(window_rect(app.support_indicator), indicator_layout(PixelRect{32, -900, 1280, -20}, 144).window)) {
        return 1065;
    }
    areas.variant = 2;
    SendMessageW(app.main_window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800));
    if (!same_rect(window_rect(app.support_indicator), indicator_layout(PixelRect{32, -900, 1248, -20}, 144).window)) {
        return 1066;
    }
    return 0;
}

// The indicator's end button is enabled and lies inside its client area.
std::uint32_t check_indicator_end_button(HostApp& app) {
    HWND end_button = GetDlgItem(app.support_indicator, command_id::indicator_end);
    RECT button{};
    RECT client{};
    if (!end_button || !IsWindowEnabled(end_button) || !GetWindowRect(end_button, &button) ||
        !GetClientRect(app.support_indicator, &client)) {
        return 1067;
    }
    MapWindowPoints(nullptr, app.support_indicator, reinterpret_cast<POINT*>(&button), 2);
    if (button.left < 0 || button.top < 0 || button.right > client.right || button.bottom > client.bottom) return 1068;
    return 0;
}

// Without a live session a relayout neither asks for a work area nor shows
// the indicator, and nothing is connected, running or bound.
std::uint32_t check_indicator_after_session(HostApp& app, const IndicatorAreas& areas) {
    app.session_live = false;
    KillTimer(app.main_window, timer_id::blink);
    app.blink = false;
    ShowWindow(app.support_indicator, SW_HIDE);
    InvalidateRect(app.support_indicator, nullptr, TRUE);
    const int calls_before = areas.calls;
    SendMessageW(app.main_window, WM_HOST_RELAYOUT, 0, 0);
    bool bound = false;
    {
        std::lock_guard lock(app.binding_mutex);
        bound = !app.binding.operatorId.empty() || !app.binding.sessionId.empty();
    }
    if (areas.calls != calls_before || IsWindowVisible(app.support_indicator) || app.server_connection() ||
        screen_worker_running(app) || bound) {
        return 1069;
    }
    return 0;
}

// A bound, live session with a running capture of `geometry` whose input
// the gate allows.
std::uint32_t start_options_session(HostApp& app, const SessionFixture& session, const ScreenGeometry& geometry) {
    if (!bind_fixture_session(app, session)) return 1070;
    app.session_serial = session.serial;
    app.session_live = true;
    bind_scope(app, session.session_id, session.serial);
    arm_capture(app, geometry);
    const std::uint64_t e = capture_epoch(app);
    std::lock_guard lock(app.screen_state_mutex);
    qor::InputGateFacts facts;
    facts.binding_current = app.binding_current(session.stamp());
    facts.payload_epoch = facts.capture_epoch = e;
    facts.session_live = true;
    facts.shutting_down = false;
    facts.capture_desktop = app.capture_desktop.load();
    facts.input_desktop_default = true;
    facts.expected_desktop = "normal";
    facts.payload_token = kCaptureToken;
    facts.capture_token = app.capture_token;
    facts.capture_state = &app.capture_state;
    facts.geometry = geometry;
    if (!qor::screen_input_allowed(facts)) return 1083;
    return 0;
}

// Refused without a capture reset: a "refresh" that is no bool, a missing
// member, an old serial, a foreign token (which also spoils the next one), a
// moved geometry, an open local confirmation, the secure desktop and a
// shutting-down host.
std::uint32_t check_refused_options(HostApp& app, const Json& base, const SessionStamp& stamp,
                                    const ScreenGeometry& geometry) {
    for (const Json& value : kNonBooleans) {
        if (!refused_without_reset(app, with(base, "refresh", value), stamp, geometry)) return 1071;
    }
    for (const char* member : {"captureToken", "expectedDesktop", "rdpPointer", "qualityMode", "fps"}) {
        if (!refused_without_reset(app, without(base, member), stamp, geometry)) return 1072;
    }
    if (!refused_without_reset(app, base, with_serial(stamp, 18), geometry)) return 1073;
    if (apply_options(app, with(base, "captureToken", kForeignToken), stamp, geometry) ||
        !refused_without_reset(app, base, stamp, geometry, false)) {
        return 1074;
    }
    ScreenGeometry moved_geometry = geometry;
    moved_geometry.left = 0;
    if (!refused_without_reset(app, base, stamp, moved_geometry)) return 1075;
    if (!refused_while(app, app.local_confirmation, base, stamp, geometry)) return 1076;
    app.capture_desktop = qor::kSecureDesktopFrame;
    const bool secure_refused = refused_without_reset(app, base, stamp, geometry);
    app.capture_desktop = qor::kNormalDesktopFrame;
    if (!secure_refused) return 1077;
    if (!refused_while(app, app.shutting_down, base, stamp, geometry)) return 1078;
    return 0;
}

// An accepted refresh resets the capture (new epoch, no token, no delivered
// frame, no UDP activity) and is not accepted twice; the pointer with
// another quality, on a new capture, is.
std::uint32_t check_applied_options(HostApp& app, const Json& base, const SessionStamp& stamp,
                                    const ScreenGeometry& geometry, std::uint64_t e, std::int32_t saved_quality) {
    app.udp_last_activity = 1234;
    if (!apply_options(app, base, stamp, geometry) || capture_epoch(app) != e + 1 || !app.capture_token.empty() ||
        app.capture_desktop.load() != qor::kNoDeliveredFrame || app.udp_last_activity.load() != 0) {
        return 1079;
    }
    if (!refused_without_reset(app, base, stamp, geometry)) return 1080;
    arm_capture(app, geometry);
    Json pointer_and_quality = with(base, "rdpPointer", true);
    pointer_and_quality["qualityMode"] = (saved_quality + 1) % 3;
    if (!apply_options(app, pointer_and_quality, stamp, geometry) || capture_epoch(app) != e + 2) return 1081;
    return 0;
}

std::uint32_t check_screen_options(HostApp& app) {
    set_shared_monitor(app, 0);
    const std::int32_t saved_quality = app.quality_mode.load();
    const std::int32_t saved_frame_rate = app.frame_rate.load();
    const SessionFixture session{"screen205-operator", "screen205-request", "screen205-session", 19};
    const ScreenGeometry geometry{0, -1920, 0, 1920, 1080};
    if (const std::uint32_t code = start_options_session(app, session, geometry)) return code;
    const std::uint64_t e = capture_epoch(app);
    const SessionStamp stamp = session.stamp();

    const Json base{{"kind", "screen.options"}, {"qualityMode", saved_quality}, {"fps", saved_frame_rate},
                    {"rdpPointer", false},       {"expectedDesktop", "normal"}, {"captureToken", kCaptureToken},
                    {"refresh", true}};
    if (const std::uint32_t code = check_refused_options(app, base, stamp, geometry)) return code;
    if (const std::uint32_t code = check_applied_options(app, base, stamp, geometry, e, saved_quality)) return code;

    clear_session_fixture(app);
    app.quality_mode = saved_quality;
    app.frame_rate = saved_frame_rate;
    if (app.server_connection() || screen_worker_running(app) || IsWindowVisible(app.support_indicator)) return 1082;
    return 0;
}

}  // namespace

std::uint32_t screen205_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || !app.support_indicator ||
        IsWindowVisible(app.support_indicator) || !no_connection_peer_or_worker(app) || app.file_transfer) {
        return 1060;
    }
    IndicatorAreas areas;
    HookScope hooks(app.overlay_area_hook);
    app.overlay_area_hook = [&areas](bool, int monitor) { return areas.area(monitor); };
    if (const std::uint32_t code = check_indicator_placement(app, areas)) return code;
    if (const std::uint32_t code = check_indicator_end_button(app)) return code;
    if (const std::uint32_t code = check_indicator_after_session(app, areas)) return code;
    app.overlay_area_hook = nullptr;
    return check_screen_options(app);
}

std::uint32_t performance208_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || !no_connection_peer_or_worker(app)) return 1750;
    ScopeExit clean_up([&app] { clear_session_fixture(app); });
    const SessionFixture session{"perf-operator", "perf-request", "perf-session", 208};
    if (!bind_fixture_session(app, session)) return 1751;
    app.session_live = true;
    app.session_serial = session.serial;
    bind_scope(app, session.session_id, session.serial);
    const ScreenGeometry geometry{0, 0, 0, 1920, 1080};
    arm_capture(app, geometry);
    const std::uint64_t e = capture_epoch(app);
    const SessionStamp stamp = session.stamp();
    const Json base{{"kind", "screen.options"},   {"qualityMode", 1},           {"fps", 10},
                    {"rdpPointer", true},         {"expectedDesktop", "normal"}, {"captureToken", kCaptureToken},
                    {"perf208", true}};

    for (const Json& value : {Json(1), Json("true"), Json(nullptr), Json(Json::Elements{})}) {
        if (!refused_without_reset(app, with(base, "perf208", value), stamp, geometry) || app.perf208_enabled.load()) {
            return 1752;
        }
    }
    for (const char* member : {"rdpPointer", "expectedDesktop", "captureToken"}) {
        if (apply_options(app, without(base, member), stamp, geometry) || app.perf208_enabled.load()) return 1753;
    }
    if (apply_options(app, base, with_serial(stamp, 207), geometry) ||
        apply_options(app, with(base, "captureToken", kForeignToken), stamp, geometry) ||
        apply_options(app, base, stamp, geometry, false) || app.perf208_enabled.load()) {
        return 1754;
    }
    bool pointer_on = false;
    const bool accepted = apply_options(app, base, stamp, geometry);
    {
        std::lock_guard lock(app.screen_state_mutex);
        pointer_on = app.screen_options_scope.rdpPointer;
    }
    if (!accepted || !app.perf208_enabled.load() || capture_epoch(app) != e + 1 || !app.capture_token.empty() ||
        app.capture_desktop.load() != qor::kNoDeliveredFrame || !pointer_on) {
        return 1755;
    }
    if (!refused_without_reset(app, base, stamp, geometry)) return 1756;
    arm_capture(app, geometry);
    if (!apply_options(app, with(base, "perf208", false), stamp, geometry) || app.perf208_enabled.load() ||
        capture_epoch(app) != e + 2) {
        return 1757;
    }
    arm_capture(app, geometry);
    if (!apply_options(app, without(base, "perf208"), stamp, geometry) || app.perf208_enabled.load()) return 1758;
    app.perf208_enabled = true;
    app.reset_session_transports();
    if (app.perf208_enabled.load()) return 1759;
    if (!no_connection_peer_or_worker(app) || IsWindowVisible(app.main_window)) return 1760;
    return 0;
}

std::uint32_t clarity210_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || !no_connection_peer_or_worker(app)) return 2200;
    ScopeExit clean_up([&app] { clear_session_fixture(app); });
    const SessionFixture session{"clarity-op", "clarity-request", "clarity-session", 210};
    if (!bind_fixture_session(app, session)) return 2201;
    app.session_live = true;
    app.session_serial = session.serial;
    bind_scope(app, session.session_id, session.serial);
    const ScreenGeometry geometry{0, 0, 0, 3840, 2160};
    ScreenGeometry shifted = geometry;
    shifted.left = 1;
    const auto arm = [&] {
        arm_capture(app, geometry);
        std::lock_guard lock(app.screen_state_mutex);
        app.clarity_frame_width = 3840;
        app.clarity_frame_height = 2160;
    };
    arm();
    const std::uint64_t e = capture_epoch(app);
    const SessionStamp stamp = session.stamp();
    const SessionStamp stale = with_serial(stamp, 209);
    const Json base{{"kind", "screen.options"}, {"qualityMode", 2},           {"fps", 30},
                    {"rdpPointer", true},       {"perf208", true},            {"clarity210", true},
                    {"expectedDesktop", "normal"}, {"captureToken", kCaptureToken}};

    for (const Json& value : {Json(1), Json("true"), Json(nullptr), Json(Json::Members{})}) {
        if (!refused_without_reset(app, with(base, "clarity210", value), stamp, geometry) ||
            app.clarity210_enabled.load()) {
            return 2202;
        }
    }
    for (const char* member : {"perf208", "rdpPointer", "expectedDesktop", "captureToken"}) {
        if (apply_options(app, without(base, member), stamp, geometry) || app.clarity210_enabled.load()) return 2203;
    }
    if (apply_options(app, base, stale, geometry) || apply_options(app, base, stamp, shifted) ||
        apply_options(app, with(base, "captureToken", kForeignToken), stamp, geometry) ||
        apply_options(app, base, stamp, geometry, false)) {
        return 2204;
    }
    if (!refused_while(app, app.local_confirmation, base, stamp, geometry)) return 2205;
    if (!apply_options(app, base, stamp, geometry) || !app.clarity210_enabled.load() || app.frame_rate.load() != 30 ||
        capture_epoch(app) != e + 1 || !app.capture_token.empty() ||
        app.capture_desktop.load() != qor::kNoDeliveredFrame) {
        return 2206;
    }

    arm();
    const std::uint64_t w = capture_epoch(app);
    qor::FrameAck preview;
    preview.kind = 0;
    preview.frameId = 41;
    const Json ack{{"kind", "screen.options"},
                   {"clarity210Ack", qor::build_frame_ack(preview)},
                   {"expectedDesktop", "normal"},
                   {"captureToken", kCaptureToken}};
    const auto apply_ack = [&](const Json& message, const SessionStamp& s, const ScreenGeometry& g, bool normal) {
        std::lock_guard lock(app.screen_state_mutex);
        return qor::apply_clarity210_ack(app, message, s, g, normal);
    };
    {
        const bool parked = apply_ack(ack, stamp, geometry, true);
        std::lock_guard lock(app.frame_ack_mutex);
        if (!parked || !app.pending_frame_ack || app.pending_frame_ack->ack.frameId != 41 || capture_epoch(app) != w) {
            return 2207;
        }
    }
    Json non_boolean_preview = ack;
    non_boolean_preview["clarity210Ack"]["preview"] = "true";
    const Json malformed[] = {with(ack, "captureToken", kForeignToken), with(ack, "expectedDesktop", "uac"),
                              with(ack, "fps", 30), non_boolean_preview, with(ack, "kind", "mouse.move")};
    for (const Json& message : malformed) {
        if (apply_ack(message, stamp, geometry, true)) return 2208;
    }
    if (apply_ack(ack, stale, geometry, true) || apply_ack(ack, stamp, shifted, true) ||
        apply_ack(ack, stamp, geometry, false)) {
        return 2209;
    }
    app.local_confirmation = true;
    const bool during_confirmation = apply_ack(ack, stamp, geometry, true);
    app.local_confirmation = false;
    if (during_confirmation) return 2210;

    reset_capture(app);
    {
        std::lock_guard screen(app.screen_state_mutex);
        std::lock_guard acks(app.frame_ack_mutex);
        if (app.pending_frame_ack || app.clarity_frame_width != 0 || app.clarity_frame_height != 0) return 2211;
    }
    arm();
    Json off = with(base, "clarity210", false);
    off["perf208"] = false;
    if (!apply_options(app, off, stamp, geometry) || app.clarity210_enabled.load() || app.frame_rate.load() > 20) {
        return 2212;
    }
    app.clarity210_enabled = true;
    app.reset_session_transports();
    if (app.clarity210_enabled.load()) return 2213;
    if (!no_connection_peer_or_worker(app) || IsWindowVisible(app.main_window)) return 2214;
    return 0;
}

}  // namespace selftest
