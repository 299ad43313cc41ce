// Test doubles of the control dispatcher's two interfaces: a host whose
// session, picture and broker are plain fields, and a platform that records
// every injected event and keeps a clipboard of its own. Time moves only
// when the code under test sleeps.
#pragma once

#include <deque>
#include <functional>
#include <ostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screen/control_dispatch_host.h"
#include "screen/input_gate_facts.h"

namespace qor {
// gtest prints JSON values as their text.
inline void PrintTo(const Json& value, std::ostream* out) { *out << value.dump(); }
}  // namespace qor

namespace qor::testing {

struct SentKey {
    int vk = 0;
    int scan = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const SentKey&, const SentKey&) = default;
};

class RecordingKeySink : public KeySink {
public:
    bool send_key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) override;

    std::vector<SentKey> sent;
    // Events refused by number (0 = the first event sent) or by vk.
    std::set<std::size_t> refuse_at;
    std::set<int> refuse_vk;
    // Runs for every event the sink takes.
    std::function<void(const SentKey&)> on_key;
    std::size_t refused_count = 0;
};

class FakeControlPlatform : public ControlPlatform {
public:
    std::vector<ScreenRect> monitors() override {
        ++monitor_lookups;
        return monitor_rects;
    }
    bool input_desktop_is_default() override {
        ++desktop_lookups;
        return desktop_default;
    }
    bool foreground_is_elevated() override { return elevated_foreground; }
    bool is_expected_host_image() override {
        ++image_lookups;
        return expected_image;
    }
    void set_cursor_pos(int x, int y) override;
    void mouse_button(MouseButtonEvent event) override;
    void mouse_wheel(int delta) override;
    int scan_code_of(int vk) override { return vk + 0x100; }
    std::uint32_t clipboard_sequence() override { return sequence; }
    bool clipboard_text(std::string& out) override;
    bool clipboard_paste_text(std::string_view text) override;
    std::pair<bool, std::uint32_t> launch_support_tool(std::uint32_t operation) override;
    std::int64_t steady_ms() override { return now_ms; }
    std::uint64_t tick_ms() override { return static_cast<std::uint64_t>(now_ms); }
    void sleep_ms(unsigned ms) override;

    std::vector<ScreenRect> monitor_rects{{0, 0, 1920, 1080}};
    bool desktop_default = true;
    bool elevated_foreground = false;
    bool expected_image = false;
    int monitor_lookups = 0;
    int desktop_lookups = 0;
    int image_lookups = 0;

    std::vector<std::string> mouse;  // "move x,y", "left_down", "wheel d", ...
    std::optional<std::pair<int, int>> cursor;

    std::uint32_t sequence = 1;
    std::optional<std::string> clipboard = std::string();  // none: no text format
    int clipboard_busy_reads = 0;  // reads that fail before one succeeds
    int clipboard_reads = 0;
    int paste_attempts = 0;

    std::vector<std::uint32_t> launched;
    std::pair<bool, std::uint32_t> launch_result{true, 0};

    std::int64_t now_ms = 1'000'000;
    std::int64_t slept_ms = 0;
    // Runs after every sleep, for a picture change during a wait.
    std::function<void()> on_sleep;
};

class FakeControlHost : public ControlHost {
public:
    FakeControlHost();

    ControlPlatform& platform() override { return platform_; }
    bool session_live() override { return live; }
    bool shutting_down() override { return shutting; }
    bool workers_stop() override { return stopped_workers; }
    std::atomic<bool>& local_confirmation() override { return confirming; }
    bool binding_current(const SessionStamp& s) override { return bound && s == stamp; }
    SessionStamp support_stamp() override { return stamp; }
    bool server_connection_verified() override { return verified; }
    std::uint64_t connection_generation() override { return generation; }
    std::uint64_t direct_generation() override { return direct_gen; }
    int route() override { return route_value; }
    void send_control(const Json& payload) override { sent.push_back(payload); }
    void post_status(const std::string& text) override { statuses.push_back(text); }
    void record_request_failed(std::uint32_t error) override { failures.push_back(error); }
    std::atomic<bool>& pending_tools230() override { return tools_pending; }
    std::atomic<bool>& pending_end_decision() override { return end_pending; }
    bool post_support_tools230(const Json& payload, const SessionStamp& s) override;
    bool post_end_decision209(const Json& payload, const SessionStamp& s) override;
    void post_support_close211(const Json& payload, const SessionStamp&) override { posted.push_back("close"); }
    void post_chat211(const Json& payload, const SessionStamp&) override { posted.push_back("chat"); }
    void place_support_indicator() override { ++indicator_placements; }
    void request_peer_screen_reset() override { ++peer_screen_resets; }
    int quality_mode() override { return quality; }
    void set_quality_mode(int v) override { quality = v; }
    int frame_rate() override { return fps; }
    void set_frame_rate(int v) override { fps = v; }
    bool clarity210_enabled() override { return clarity; }
    void set_clarity210_enabled(bool v) override { clarity = v; }
    bool perf208_enabled() override { return perf; }
    void set_perf208_enabled(bool v) override { perf = v; }
    void set_monitor_list_pending() override { monitor_list_pending = true; }
    void set_udp_ready() override { udp_ready = true; }
    void set_udp_last_activity(std::uint64_t ms) override { udp_last_activity = ms; }
    std::mutex& screen_state_mutex() override { return mutex; }
    ScreenCaptureShared& capture() override { return capture_shared; }
    PreviewStream& previews() override { return preview_stream; }
    ScreenOptionsScope& screen_options_scope() override { return scope; }
    int selected_monitor() override { return selected; }
    void set_selected_monitor(int index) override { selected = index; }
    void reset_screen_capture_locked() override;
    KeptInputFacts& kept_input_facts() override { return kept_facts; }
    void reset_screen_stream_locked() override;
    bool apply_clarity210_ack_locked(const Json& payload, const SessionStamp&, const ScreenGeometry& g,
                                     bool desktop_default) override;
    bool uac_helper_connected() override { return helper; }
    bool broker_connected() override { return broker_up; }
    Json broker_request(const Json& request) override;
    KeyState& key_state() override { return keys; }
    std::atomic<bool>& input_restricted() override { return restricted; }
    HelperFailureMemo& helper_failure() override { return memo; }
    std::atomic<std::int64_t>& last_clipboard_request() override { return last_clipboard; }
    SupportToolsLog& support_tools_log() override { return tools_log; }

    // A delivered normal-desktop frame of `geometry` with a fresh token under
    // the running epoch, as the screen sender shows a new picture.
    void show_picture(const ScreenGeometry& geometry);
    // A payload of `kind` for the running picture, with `extra` members.
    Json picture_payload(std::string_view kind, Json extra = Json(Json::Members{}));
    // Sent payloads of `kind`.
    std::vector<Json> sent_of(std::string_view kind) const;

    FakeControlPlatform platform_;
    RecordingKeySink sink;
    KeyState keys{sink};
    bool live = true;
    bool shutting = false;
    bool stopped_workers = false;
    std::atomic<bool> confirming{false};
    bool bound = true;
    SessionStamp stamp{"r-1", "s-1", 7};
    bool verified = true;
    std::uint64_t generation = 3;
    std::uint64_t direct_gen = 5;
    int route_value = kControlRouteRelay;
    std::vector<Json> sent;
    std::vector<std::string> statuses;
    std::vector<std::uint32_t> failures;
    std::vector<std::string> posted;
    std::atomic<bool> tools_pending{false};
    std::atomic<bool> end_pending{false};
    bool post_result = true;
    int indicator_placements = 0;
    int peer_screen_resets = 0;
    int quality = 1;
    int fps = 10;
    bool clarity = false;
    bool perf = false;
    bool monitor_list_pending = false;
    bool udp_ready = false;
    std::uint64_t udp_last_activity = 0;
    std::mutex mutex;
    ScreenCaptureShared capture_shared;
    PreviewStream preview_stream;
    FrameAckSlot ack_slot;
    KeptInputFacts kept_facts;
    ScreenOptionsScope scope;
    int selected = 0;
    int capture_resets = 0;
    int stream_resets = 0;
    int acks_applied = 0;
    bool helper = false;
    bool broker_up = false;
    std::vector<Json> broker_requests;
    std::deque<Json> broker_replies;  // an empty queue answers {"ok":true}
    bool broker_drops_on_request = false;
    std::atomic<bool> restricted{false};
    HelperFailureMemo memo;
    std::atomic<std::int64_t> last_clipboard{std::numeric_limits<std::int64_t>::min()};
    SupportToolsLog tools_log;
    int token_serial = 0;
};

}  // namespace qor::testing
