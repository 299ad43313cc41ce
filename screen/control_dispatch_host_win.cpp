/*
 * Lets the portable control code act on a running HostApp. Apart from release_host_keys, the free
 * functions at the end each build a HostControl on the stack, hand it to the portable function
 * that does the work and drop it on return. State that has to last between calls therefore lives
 * in HostApp, and the adapter loads its values or hands out references to its members. Work for
 * the UI thread leaves as posted events or window messages.
 */
#include "screen/control_dispatch_host_win.h"

#include <memory>

#include "foundation/connection.h"
#include "foundation/diagnostics_recorder.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "screen/control_dispatch.h"
#include "screen/control_dispatch_win.h"
#include "screen/input_gate.h"
#include "screen/screen_options.h"
#include "screen/screen_sender_host_win.h"
#include "screen/support_tools.h"
#include "uac/broker_entries.h"

namespace qor {
namespace {

// WM_APP + 11: the main window places the support indicator again.
constexpr UINT kPlaceIndicatorMessage = WM_APP + 11;

// Apart from support_stamp, the methods take no lock themselves: single values are loaded one at a
// time, so two getters called in a row may reflect different moments. Whoever needs a consistent
// picture state holds screen_state_mutex across the calls.
class HostControl final : public ControlHost {
public:
    explicit HostControl(HostApp& app) : app_(app), platform_(app.main_window, &uac::is_expected_host_image) {}

    ControlPlatform& platform() override { return platform_; }
    bool session_live() override { return app_.session_live.load(); }
    bool shutting_down() override { return app_.shutting_down.load(); }
    bool workers_stop() override { return app_.workers_stop.load(); }
    std::atomic<bool>& local_confirmation() override { return app_.local_confirmation; }
    bool binding_current(const SessionStamp& stamp) override { return app_.binding_current(stamp); }
    SessionStamp support_stamp() override {
        // The lock keeps requestId and sessionId from the same binding; without it a rebind
        // between the two reads could mix two sessions in one stamp.
        std::lock_guard lock(app_.binding_mutex);
        return SessionStamp{app_.binding.requestId, app_.binding.sessionId, app_.session_serial.load()};
    }
    bool server_connection_verified() override {
        // The local shared_ptr keeps the connection alive from the null test through is_verified.
        // No connection counts as not verified.
        const std::shared_ptr<Connection> connection = app_.server_connection();
        return connection && connection->is_verified();
    }
    std::uint64_t connection_generation() override { return app_.connection_generation.load(); }
    std::uint64_t direct_generation() override { return app_.direct_generation.load(); }
    // The raw number goes out, so the values behind HostApp::route have to stay equal to the
    // kControlRoute constants.
    int route() override { return static_cast<int>(app_.route.load()); }

    void send_control(const Json& payload) override { app_.send_control(payload); }
    void post_status(const std::string& text) override {
        // The text arrives as UTF-8 and is converted for the UI event, which also carries the
        // connection generation current at posting.
        app_.post_text_event(UiEventKind::status, utf8_to_utf16(text), L"", app_.connection_generation.load());
    }
    void record_request_failed(std::uint32_t error) override {
        if (app_.recorder) app_.recorder->record_native_failure(diagnostics::FailureCode::request_failed, error);
    }

    std::atomic<bool>& pending_tools230() override { return app_.pending_tools230; }
    std::atomic<bool>& pending_end_decision() override { return app_.pending_end_decision; }
    bool post_support_tools230(const Json& payload, const SessionStamp& stamp) override {
        auto event = std::make_unique<UiEvent>();
        event->kind = static_cast<std::uint32_t>(UiEventKind::support_tools230);
        event->payload = payload;
        // The generation is read now, while the serial comes from the stamp the caller passed. If
        // the session has moved on from serial 7 to 8 in between, the event still says 7 and so
        // stays tied to the request it belongs to.
        event->generation = app_.connection_generation.load();
        event->session_serial = stamp.session_serial;
        event->tools_stamp = stamp;
        // Ownership of the event moves into post_event, so it must not be touched after this line.
        return app_.post_event(std::move(event));
    }
    bool post_end_decision209(const Json& payload, const SessionStamp& stamp) override {
        auto event = std::make_unique<UiEvent>();
        event->kind = static_cast<std::uint32_t>(UiEventKind::end_decision209);
        event->payload = payload;
        event->generation = app_.connection_generation.load();
        event->session_serial = stamp.session_serial;
        // The stamp travels in a field of its own, apart from tools_stamp, so a reader has to pick
        // the field by the event's kind.
        event->end_decision_stamp = stamp;
        return app_.post_event(std::move(event));
    }
    void post_support_close211(const Json& payload, const SessionStamp& stamp) override {
        app_.post_support_close211_event(payload, stamp);
    }
    void post_chat211(const Json& payload, const SessionStamp& stamp) override {
        app_.post_chat211_event(payload, stamp);
    }
    void place_support_indicator() override {
        // Posting returns without waiting for the UI thread. The null test matters because
        // PostMessageW with a null window would put the message into the calling thread's own
        // queue.
        if (const HWND window = app_.main_window) PostMessageW(window, kPlaceIndicatorMessage, 0, 0);
    }
    void request_peer_screen_reset() override {
        // The peer is held in a local for the length of the call; with no current peer the request
        // is dropped.
        if (const auto peer = app_.current_peer()) peer->request_screen_reset();
    }

    int quality_mode() override { return app_.quality_mode.load(); }
    void set_quality_mode(int value) override { app_.quality_mode = value; }
    int frame_rate() override { return app_.frame_rate.load(); }
    void set_frame_rate(int value) override { app_.frame_rate = value; }
    bool clarity210_enabled() override { return app_.clarity210_enabled.load(); }
    void set_clarity210_enabled(bool value) override { app_.clarity210_enabled = value; }
    bool perf208_enabled() override { return app_.perf208_enabled.load(); }
    void set_perf208_enabled(bool value) override { app_.perf208_enabled = value; }
    void set_monitor_list_pending() override { app_.monitor_list_pending = true; }
    void set_udp_ready() override { app_.udp_ready = true; }
    void set_udp_last_activity(std::uint64_t ms) override { app_.udp_last_activity = ms; }

    std::mutex& screen_state_mutex() override { return app_.screen_state_mutex; }
    // The HostApp itself is returned here and in previews(), seen through two different types.
    // Both references thus point into one object and stay valid after this adapter is gone.
    ScreenCaptureShared& capture() override { return app_; }
    PreviewStream& previews() override { return app_; }
    ScreenOptionsScope& screen_options_scope() override { return app_.screen_options_scope; }
    int selected_monitor() override { return app_.selected_monitor.load(); }
    void set_selected_monitor(int index) override { app_.selected_monitor = index; }
    // No lock is taken here or in the stream reset: the caller already holds screen_state_mutex,
    // and locking it again on the same thread would be undefined for a std::mutex.
    void reset_screen_capture_locked() override { app_.reset_screen_capture(); }
    KeptInputFacts& kept_input_facts() override { return app_.kept_input_facts; }
    void reset_screen_stream_locked() override { app_.reset_screen_stream(); }
    bool apply_clarity210_ack_locked(const Json& payload, const SessionStamp& stamp, const ScreenGeometry& selected,
                                     bool input_desktop_default) override {
        return apply_clarity210_ack(app_, payload, stamp, selected, input_desktop_default);
    }

    bool uac_helper_connected() override { return app_.uac_helper_connected.load(); }
    bool broker_connected() override { return app_.broker_client.is_connected(); }
    Json broker_request(const Json& request) override { return app_.broker_client.request(request); }

    KeyState& key_state() override { return app_.key_state; }
    std::atomic<bool>& input_restricted() override { return app_.input_restricted; }
    HelperFailureMemo& helper_failure() override { return app_.helper_failure; }
    std::atomic<std::int64_t>& last_clipboard_request() override { return app_.last_clipboard_request; }
    SupportToolsLog& support_tools_log() override { return app_.support_tools_log; }

private:
    // A plain reference, so the HostApp has to outlive the adapter.
    HostApp& app_;
    WindowsControlPlatform platform_;
};

}  // namespace

void dispatch_host_control(HostApp& app, const Json& payload, const SessionStamp& stamp) {
    HostControl host(app);
    dispatch_control(host, payload, stamp);
}

// The portable side works in UTF-8, so the message is converted before it is handed on.
void set_host_local_confirmation(HostApp& app, bool active, std::wstring_view message) {
    HostControl host(app);
    set_local_confirmation(host, active, utf16_to_utf8(message));
}

void release_host_keys(HostApp& app) {
    // Works on the key state directly, without an adapter. In self-test mode the call does
    // nothing, and keys recorded as held stay recorded.
    if (!app.self_test) app.key_state.release_all();
}

void handle_host_support_tools230(HostApp& app, const Json& payload, const SessionStamp& stamp) {
    // Runs on the UI thread, the only one that may use the log support_tools_log() hands out.
    HostControl host(app);
    handle_support_tools230(host, payload, stamp);
}

// The caller keeps screen_state_mutex from this check until the input has been sent; releasing it
// in between would let the picture or the selected monitor change after the answer was given.
bool host_input_allowed(HostApp& app, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp) {
    HostControl host(app);
    return input_allowed(host, payload, epoch, stamp);
}

bool host_send_key_shortcut(HostApp& app, int vk, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp) {
    HostControl host(app);
    return send_key_shortcut(host, vk, payload, epoch, stamp);
}

// Geometry and desktop state come from the caller and are passed on unchanged, so a self-test can
// supply a made-up monitor without altering the real desktop.
bool host_apply_screen_options(HostApp& app, const Json& payload, const SessionStamp& stamp,
                               const ScreenGeometry& geometry, bool normal_desktop) {
    HostControl host(app);
    return apply_screen_options(host, payload, stamp, geometry, normal_desktop);
}

bool host_apply_rdp_pointer(HostApp& app, const Json& payload, const SessionStamp& stamp, bool normal_desktop) {
    HostControl host(app);
    return apply_rdp_pointer(host, payload, stamp, normal_desktop);
}

}  // namespace qor
