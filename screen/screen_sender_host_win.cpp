#include "screen/screen_sender_host_win.h"

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <limits>

#include "foundation/diagnostics_recorder.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "screen/capture_win.h"
#include "screen/desktop_win.h"
#include "screen/duplication_win.h"
#include "screen/frame_ack.h"
#include "screen/input_win.h"
#include "screen/monitors_win.h"
#include "screen/screen_sender_codecs_win.h"
#include "screen/screen_sender_loop.h"
#include "screen/thumbnail_win.h"
#include "uac/broker_entries.h"

namespace qor {

namespace {

std::uint64_t tick_now() { return GetTickCount64(); }

bool media_runtime_probe() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr && GetProcAddress(kernel, "GetSystemCpuSetInformation") != nullptr;
}

class HostScreenSender final : public ScreenSenderHost {
public:
    explicit HostScreenSender(HostApp& app)
        : app_(app),
          media_runtime_(media_runtime_probe()),
          perf208_(make_wic_perf208_encoder()),
          clarity210_(make_wic_clarity210_encoder()) {}

    bool should_run() override {
        return !app_.workers_stop.load() && app_.session_live.load() && !app_.shutting_down.load();
    }
    std::uint64_t tick_ms() override { return tick_now(); }
    std::int64_t steady_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool wait_ns(std::int64_t ns) override { return app_.worker_signal.wait_for(ns); }

    void begin_round() override { peer_ = app_.current_peer(); }
    void end_round() noexcept override { peer_.reset(); }
    int route() override { return static_cast<int>(app_.route.load()); }
    bool peer_present() override { return peer_ != nullptr; }
    bool peer_screen_busy() override { return peer_ && peer_->screen_busy(); }
    bool peer_screen_ready() override { return peer_ && peer_->screen_ready(); }

    int quality_mode() override { return app_.quality_mode.load(); }
    int frame_rate() override { return app_.frame_rate.load(); }
    bool clarity210_enabled() override { return app_.clarity210_enabled.load(); }
    bool perf208_enabled() override { return app_.perf208_enabled.load(); }
    bool local_confirmation() override { return app_.local_confirmation.load(); }
    bool take_monitor_list_pending() override { return app_.monitor_list_pending.exchange(false); }
    bool uac_helper_connected() override { return app_.uac_helper_connected.load(); }

    std::mutex& screen_state_mutex() override { return app_.screen_state_mutex; }
    ScreenCaptureShared& capture() override { return app_; }
    int selected_monitor_locked() override { return app_.selected_monitor.load(); }
    bool rdp_pointer_locked() override {
        const ScreenOptionsScope& scope = app_.screen_options_scope;
        return scope.rdpPointer && !scope.sessionId.empty() && scope.session_serial != 0 &&
               scope.session_serial == app_.session_serial.load() && app_.session_live.load() &&
               !app_.local_confirmation.load() && !app_.shutting_down.load();
    }
    void reset_screen_capture_locked() override { reset_screen_capture_members(app_); }
    void reset_screen_stream_locked() override { reset_screen_stream_members(app_); }
    std::optional<PendingFrameAck> take_pending_frame_ack() override { return qor::take_pending_frame_ack(app_); }

    bool input_desktop_is_normal() override { return qor::input_desktop_is_normal(); }
    bool input_desktop_is_default() override { return qor::input_desktop_is_default(); }
    bool foreground_is_elevated() override { return qor::foreground_is_elevated(); }
    bool remote_session() override { return GetSystemMetrics(SM_REMOTESESSION) != 0; }
    bool media_runtime_available() override { return media_runtime_; }

    CapturedFrame capture_frame(int monitor, int max_width, int max_height, std::uint64_t epoch) override {
        return qor::capture_frame(monitor, max_width, max_height, epoch);
    }
    CapturedFrame capture_fast_frame(int monitor, int max_width, int max_height) override {
        return qor::capture_fast_frame(monitor, max_width, max_height);
    }
    EncodedImage capture_monitor_jpeg(int monitor, int max_width, int max_height, float quality,
                                      bool rdp_pointer) override {
        return qor::capture_monitor_jpeg(monitor, max_width, max_height, quality, rdp_pointer);
    }
    EncodedImage capture_monitor_png(int monitor, int max_width, int max_height, bool rdp_pointer) override {
        return qor::capture_monitor_png(monitor, max_width, max_height, rdp_pointer);
    }
    void drop_thread_duplicator() noexcept override { qor::drop_thread_duplicator(); }

    bool helper_is_connected() override { return app_.broker_client.is_connected(); }
    bool helper_connect() override { return app_.broker_client.connect(); }
    Json helper_request(const Json& request) override { return app_.broker_client.request(request); }
    bool consent_prompt_in_current_session() override { return uac::consent_prompt_in_current_session(); }

    void flush_control_queue() override { app_.flush_control_queue(); }
    void send_monitor_list() override { app_.send_monitor_list(); }
    void build_monitor_list_previews() override { qor::build_monitor_list_previews(app_); }
    void send_control(const Json& payload) override { app_.send_control(payload); }
    bool send_screen(const Json& frame) override { return app_.send_screen(frame); }
    bool send_screen_udp(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width,
                         int height) override {
        return app_.send_screen_udp(jpeg, frame_id, width, height);
    }
    void post_status(const std::wstring& text) override {
        app_.post_text_event(UiEventKind::status, text, L"", app_.connection_generation.load());
    }
    void record_capture_failure() override {
        if (app_.recorder) app_.recorder->record_failure(diagnostics::FailureCode::capture_failed, 0);
    }
    std::string new_capture_token() override { return random_string(64, "0123456789abcdef"); }
    std::string decode_base64(std::string_view text) override { return base64_decode(text); }
    void report_loop_failure() override {
        app_.workers_stop = true;
        {
            std::lock_guard lock(app_.screen_state_mutex);
            reset_screen_capture_members(app_);
        }
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard lock(app_.connection_mutex);
            connection = app_.active_connection;
        }
        // The network worker reconnects, which ends this session cleanly.
        if (connection) connection->cancel();
        if (app_.recorder) app_.recorder->record_failure(diagnostics::FailureCode::worker_failed, 0);
        app_.post_text_event(UiEventKind::status,
                             L"화면 전송 작업을 복구하고 있습니다. 서버에 다시 연결한 뒤 지원을 요청해 주세요.", L"",
                             app_.connection_generation.load());
    }

    Perf208Encoder& perf208_encoder() override { return *perf208_; }
    Clarity210Encoder& clarity210_encoder() override { return *clarity210_; }
    std::unique_ptr<Clarity210Video> make_video() override { return make_clarity210_video(); }

private:
    HostApp& app_;
    bool media_runtime_;
    std::unique_ptr<Perf208Encoder> perf208_;
    std::unique_ptr<Clarity210Encoder> clarity210_;
    std::shared_ptr<direct::Peer> peer_;
};

PreviewFacts facts_of(HostApp& app, const HostPreviewLease& lease) {
    PreviewFacts f;
    f.now_ms = tick_now();
    f.preview_pending = app.preview_pending.load();
    f.preview_generation = app.preview_generation.load();
    f.shutting_down = app.shutting_down.load();
    f.workers_stop = app.workers_stop.load();
    f.session_live = app.session_live.load();
    f.local_confirmation = app.local_confirmation.load();
    f.capture_desktop = app.capture_desktop.load();
    f.session_serial = app.session_serial.load();
    f.connection_generation = app.connection_generation.load();
    f.direct_generation = app.direct_generation.load();
    f.route = static_cast<int>(app.route.load());
    f.preview_epoch = app.preview_epoch.load();
    f.preview_geometry = app.preview_geometry();
    if (lease.recovery_binding) {
        f.recovery_active = lease.recovery_binding->active.load();
        f.recovery_announced_path_epoch = lease.recovery_binding->announced_path_epoch.load();
        f.recovery_applied_path_epoch = lease.recovery_binding->applied_path_epoch.load();
    }
    f.lease_connection_open = lease.connection && lease.connection->is_open();
    f.lease_has_peer = lease.peer != nullptr;
    f.input_desktop_default = input_desktop_is_default();
    return f;
}

}  // namespace

bool run_screen_sender_thread(HostApp& app) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool normal = false;
    {
        HostScreenSender host(app);
        normal = run_screen_sender(host);
    }
    drop_thread_duplicator();
    if (SUCCEEDED(com)) CoUninitialize();
    return normal;
}

void reset_screen_capture_members(HostApp& app) { reset_screen_capture(app, app, app); }

void reset_screen_stream_members(HostApp& app) { app.reset_preview_stream(); }

bool apply_clarity210_ack(HostApp& app, const Json& payload, const SessionStamp& stamp,
                          const ScreenGeometry& selected, bool input_desktop_is_default) {
    FrameAckContext context;
    context.clarity210_enabled = app.clarity210_enabled.load();
    context.binding_current = app.binding_current(stamp);
    context.session_live = app.session_live.load();
    context.shutting_down = app.shutting_down.load();
    context.local_confirmation = app.local_confirmation.load();
    context.input_desktop_default = input_desktop_is_default;
    context.capture_desktop = app.capture_desktop.load();
    context.capture = &app;
    context.selected = selected;
    std::optional<PendingFrameAck> accepted = accept_clarity210_ack(payload, context);
    if (!accepted) return false;
    std::lock_guard lock(app.frame_ack_mutex);
    app.pending_frame_ack = std::move(accepted);
    return true;
}

std::optional<PendingFrameAck> take_pending_frame_ack(HostApp& app) { return app.take_frame_ack(); }

bool preview_binding_valid(HostApp& app, const PreviewBinding& binding, const std::string& token,
                           std::uint64_t epoch) {
    return app.binding_current(SessionStamp{binding.requestId, binding.sessionId, binding.session_serial}) &&
           epoch == app.capture_state.epoch && app.session_live.load() && !app.shutting_down.load() &&
           app.capture_desktop.load() == kNormalDesktopFrame && input_desktop_is_default() && token.size() == 64 &&
           token == app.capture_token && app.capture_state.matches(monitor_geometry(app.selected_monitor.load()));
}

bool preview_lease_valid(HostApp& app, const HostPreviewLease& lease) {
    return preview_lease_fast_check(lease.core, facts_of(app, lease));
}

bool preview_lease_holds(HostApp& app, const HostPreviewLease& lease) {
    if (!preview_lease_valid(app, lease)) return false;
    {
        std::lock_guard lock(app.screen_state_mutex);
        if (!app.preview_binding || app.preview_binding->requestId != lease.core.requestId ||
            app.preview_binding->sessionId != lease.core.sessionId ||
            app.preview_binding->session_serial != lease.core.session_serial ||
            app.preview_token != lease.core.capture_token || !app.capture_state.matches(lease.core.geometry) ||
            !preview_binding_valid(app, *app.preview_binding, app.preview_token, app.preview_epoch.load())) {
            return false;
        }
    }
    if (app.server_connection() != lease.connection) return false;
    if (lease.core.route == kRouteDirect) {
        if (app.current_peer() != lease.peer) return false;
        if (!lease.recovery_binding) {
            std::lock_guard lock(app.direct_state_mutex);
            if (app.direct_session_id != lease.core.sessionId || app.direct_peer != lease.peer) return false;
        }
    }
    return preview_lease_valid(app, lease);
}

HostPreviewLease take_preview_lease(HostApp& app) {
    HostPreviewLease lease;
    PreviewLeaseCore& c = lease.core;
    {
        std::lock_guard lock(app.screen_state_mutex);
        if (!app.preview_pending.load() || !app.preview_binding ||
            !preview_binding_valid(app, *app.preview_binding, app.preview_token, app.preview_epoch.load())) {
            return lease;
        }
        c.requestId = app.preview_binding->requestId;
        c.sessionId = app.preview_binding->sessionId;
        c.session_serial = app.preview_binding->session_serial;
        c.capture_token = app.preview_token;
        c.geometry = app.capture_state.geometry;
        c.capture_epoch = app.capture_state.epoch;
        c.stream_generation = app.preview_generation.load();
        c.issue_ms = tick_now();
        c.connection_generation = app.preview_connection_generation.load();
        c.direct_generation = app.preview_direct_generation.load();
        c.route = static_cast<int>(app.preview_route.load());
    }
    if (c.route == kRouteDirect || c.route == kRouteRelay) lease.connection = app.server_connection();
    if (c.route == kRouteDirect) lease.peer = app.current_peer();
    lease.recovery_binding = app.recovery_binding_snapshot();
    const std::shared_ptr<direct::retry223::Recovery> recovery = app.current_recovery();
    bool ok = true;
    if (!recovery) {
        ok = lease.recovery_binding == nullptr;
    } else {
        c.path_epoch = recovery->path_epoch();
        const std::shared_ptr<RecoveryBinding223>& b = lease.recovery_binding;
        ok = b && b->sessionId == c.sessionId && b->requestId == c.requestId && b->session_count == c.session_serial &&
             b->connection_generation == c.connection_generation && b->direct_generation == c.direct_generation &&
             static_cast<int>(recovery->path()) == c.route;
    }
    c.has_recovery_binding = lease.recovery_binding != nullptr;
    c.valid = ok && preview_lease_holds(app, lease);
    return lease;
}

bool send_preview2211(HostApp& app, const HostPreviewLease& lease, const Json& preview) {
    const std::string text = preview.dump();
    if (text.size() > kPreviewMaxTextBytes || !preview_lease_holds(app, lease)) return false;
    if (lease.core.route == kRouteDirect && lease.peer) {
        if (lease.peer->screen_busy() || !preview_lease_valid(app, lease)) return false;
        return lease.peer->send("control", text);
    }
    if (lease.core.route == kRouteRelay && lease.connection) {
        const Json envelope{{"type", "relay"}, {"channel", "control"}, {"sessionId", lease.core.sessionId},
                            {"payload", preview}};
        // Evaluated by the writing thread just before the bytes go out.
        HostApp* owner = &app;
        const HostPreviewLease copy = lease;
        return lease.connection->send_if(envelope, [owner, copy] { return preview_lease_valid(*owner, copy); });
    }
    return false;
}

void build_monitor_list_previews(HostApp& app) {
    if (!app.preview_pending.load()) return;
    const std::uint64_t now = tick_now();
    const std::uint64_t last = app.last_preview_ms.load();
    if (last != 0 && now >= last && now - last < kPreviewEveryMs) return;
    app.last_preview_ms = now;
    if (!input_desktop_is_default()) {
        std::lock_guard lock(app.screen_state_mutex);
        reset_screen_stream_members(app);
        return;
    }
    if (app.last_send_ms.load() > kPreviewMaxLastSendMs) return;
    const HostPreviewLease lease = take_preview_lease(app);
    if (!lease.core.valid) return;
    if (lease.core.route == kRouteDirect && lease.peer && lease.peer->screen_busy()) return;
    const std::vector<MonitorEntry> monitors = list_monitors();
    const std::vector<int> order = preview_monitor_order(lease.core.geometry.index, monitors.size());
    if (order.empty()) return;
    const ScreenRect& base = monitors[static_cast<std::size_t>(order[0])].rect;
    const ScreenGeometry& g = lease.core.geometry;
    if (base != ScreenRect{g.left, g.top, g.left + g.width, g.top + g.height}) return;
    Json::Elements entries;
    for (const int index : order) {
        if (!preview_lease_holds(app, lease)) return;
        const std::optional<EncodedImage> thumbnail = monitor_thumbnail_jpeg(index);
        if (!preview_lease_holds(app, lease)) return;
        if (thumbnail && thumbnail_usable(*thumbnail, index, monitors[static_cast<std::size_t>(index)].rect)) {
            entries.push_back(preview_entry(index, *thumbnail));
        }
    }
    if (app.preview_sequence.load() == std::numeric_limits<std::uint32_t>::max()) return;
    const std::uint32_t sequence = app.preview_sequence.fetch_add(1) + 1;
    send_preview2211(app, lease, build_preview_batch(lease.core, sequence, std::move(entries)));
}

}  // namespace qor
