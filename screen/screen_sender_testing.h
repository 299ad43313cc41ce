// Test doubles of the screen sender: synthetic encoders whose output names
// what they encoded (so tests can read it back and choose its size), a
// scripted H.264 encoder, and a screen-sender host with a scripted clock,
// a synthetic screen and a record of everything sent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "screen/clarity210_planner.h"
#include "screen/perf208_planner.h"
#include "screen/screen_sender_loop.h"

namespace qor::testing {

// A BGRA frame filled with one colour.
CapturedFrame solid_frame(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r);
void fill_rect(CapturedFrame& frame, const ImageRegion& rect, std::uint8_t b, std::uint8_t g, std::uint8_t r);

// Output: "PNG " or "JPG " + x, y, w, h (4 bytes LE each) + 8-byte FNV-1a of
// the covered pixels, then padding up to bytes_per_pixel * covered pixels
// (at least the header). size_override, when set, decides the size instead.
class SyntheticCodec final : public Perf208Encoder, public Clarity210Encoder {
public:
    double png_bytes_per_pixel = 0.05;
    double jpeg_bytes_per_pixel = 0.02;
    // Called with (png, region, quality); returns the byte count or -1.
    std::function<long(bool, const ImageRegion&, float)> size_override;
    int png_calls = 0;
    int jpeg_calls = 0;
    int scale_calls = 0;
    bool scale_fails = false;
    std::vector<float> jpeg_qualities;

    std::vector<std::uint8_t> png_region(const PixelView& frame, const ImageRegion& region) override;
    std::vector<std::uint8_t> jpeg(const PixelView& frame, float quality) override;
    std::optional<BgraImage> scale(const PixelView& frame, int width, int height) override;

    struct Decoded {
        bool png = false;
        ImageRegion region;
        std::uint64_t hash = 0;
    };
    static std::optional<Decoded> decode(const std::vector<std::uint8_t>& bytes);
    static std::uint64_t hash_region(const PixelView& frame, const ImageRegion& region);
};

// Opens when told to; each encode gives a frame (key when asked or first).
class ScriptedVideo final : public Clarity210Video {
public:
    struct Script {
        bool open_ok = true;
        bool encode_ok = true;
        int opens = 0;
        int encodes = 0;
        int resets = 0;
        std::uint32_t gop = 0;
        std::uint32_t last_number = 0;
        std::vector<video210::Config> configs;
    };
    explicit ScriptedVideo(std::shared_ptr<Script> script) : s_(std::move(script)) {}
    bool open(const video210::Config& config) override;
    std::optional<video210::EncodedFrame> encode(const video210::BgraView& frame, std::uint32_t frame_number,
                                                 bool force_key) override;
    void reset() override;
    bool set_rate_level(std::uint32_t) override { return true; }

private:
    std::shared_ptr<Script> s_;
    bool key_next_ = true;
};

// The screen sender's world in one object. Rounds run until `rounds_left`
// reaches zero; each pacing wait advances the clock by the waited time and
// each capture by capture_cost_ms.
class FakeScreenHost : public ScreenSenderHost {
public:
    FakeScreenHost();

    // World.
    std::int64_t now_ns = 1'000'000'000'000;
    int rounds_left = 10;
    int route_value = kRouteRelay;
    bool peer = false;
    bool peer_busy = false;
    bool peer_ready = true;
    int quality = 1;
    int fps = 10;
    bool clarity = false;
    bool perf208 = false;
    bool confirmation = false;
    bool monitor_list_pending = false;
    bool helper_flag = false;
    bool helper_connected = false;
    bool helper_connect_result = false;
    bool normal_desktop = true;
    bool elevated_foreground = false;
    bool consent_prompt = false;
    bool media_runtime = false;
    bool udp_accepts = false;
    bool screen_send_ok = true;
    int selected = 0;
    bool rdp = false;
    std::int64_t capture_cost_ms = 5;
    CapturedFrame screen;  // what the monitor shows
    ScreenRect monitor{0, 0, 64, 48};
    // Thrown by the next captures while non-empty (front first).
    std::deque<std::function<void()>> capture_failures;
    std::function<void(FakeScreenHost&)> before_round;
    std::function<void(FakeScreenHost&, const Json&)> on_screen;
    std::function<Json(const Json&)> helper_reply;
    // Set when helper_connect found the screen-state mutex held.
    bool connect_under_mutex = false;

    // Shared state.
    std::mutex mutex;
    ScreenCaptureShared shared;
    PreviewStream previews;
    FrameAckSlot acks;

    // Record.
    std::vector<Json> control;
    std::vector<Json> frames;
    std::vector<std::uint32_t> udp_frames;
    std::vector<std::wstring> statuses;
    int capture_failures_recorded = 0;
    int loop_failures = 0;
    int monitor_lists = 0;
    int flushes = 0;
    int helper_connects = 0;
    int token_counter = 0;
    std::vector<std::int64_t> waits_ms;

    SyntheticCodec codec;
    std::shared_ptr<ScriptedVideo::Script> video = std::make_shared<ScriptedVideo::Script>();

    std::vector<Json> control_of(const std::string& kind) const;
    std::uint64_t tick() const { return static_cast<std::uint64_t>(now_ns / 1000000); }

    bool should_run() override { return rounds_left > 0; }
    std::uint64_t tick_ms() override { return tick(); }
    std::int64_t steady_ns() override { return now_ns; }
    bool wait_ns(std::int64_t ns) override;
    void begin_round() override;
    void end_round() noexcept override { --rounds_left; }
    int route() override { return route_value; }
    bool peer_present() override { return peer; }
    bool peer_screen_busy() override { return peer_busy; }
    bool peer_screen_ready() override { return peer_ready; }
    int quality_mode() override { return quality; }
    int frame_rate() override { return fps; }
    bool clarity210_enabled() override { return clarity; }
    bool perf208_enabled() override { return perf208; }
    bool local_confirmation() override { return confirmation; }
    bool take_monitor_list_pending() override { return std::exchange(monitor_list_pending, false); }
    bool uac_helper_connected() override { return helper_flag; }
    std::mutex& screen_state_mutex() override { return mutex; }
    ScreenCaptureShared& capture() override { return shared; }
    int selected_monitor_locked() override { return selected; }
    bool rdp_pointer_locked() override { return rdp; }
    void reset_screen_capture_locked() override { reset_screen_capture(shared, previews, acks); }
    void reset_screen_stream_locked() override { previews.reset_preview_stream(); }
    std::optional<PendingFrameAck> take_pending_frame_ack() override { return acks.take_frame_ack(); }
    bool input_desktop_is_normal() override { return normal_desktop; }
    bool input_desktop_is_default() override { return normal_desktop; }
    bool foreground_is_elevated() override { return elevated_foreground; }
    bool remote_session() override { return false; }
    bool media_runtime_available() override { return media_runtime; }
    CapturedFrame capture_frame(int monitor, int max_width, int max_height, std::uint64_t epoch) override;
    CapturedFrame capture_fast_frame(int monitor, int max_width, int max_height) override;
    EncodedImage capture_monitor_jpeg(int monitor, int max_width, int max_height, float quality,
                                      bool rdp_pointer) override;
    EncodedImage capture_monitor_png(int monitor, int max_width, int max_height, bool rdp_pointer) override;
    void drop_thread_duplicator() noexcept override {}
    bool helper_is_connected() override { return helper_connected; }
    bool helper_connect() override;
    Json helper_request(const Json& request) override;
    bool consent_prompt_in_current_session() override { return consent_prompt; }
    void flush_control_queue() override { ++flushes; }
    void send_monitor_list() override { ++monitor_lists; }
    void build_monitor_list_previews() override {}
    void send_control(const Json& payload) override { control.push_back(payload); }
    bool send_screen(const Json& frame) override;
    bool send_screen_udp(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width,
                         int height) override;
    void post_status(const std::wstring& text) override { statuses.push_back(text); }
    void record_capture_failure() override { ++capture_failures_recorded; }
    std::string new_capture_token() override;
    std::string decode_base64(std::string_view text) override;
    void report_loop_failure() override { ++loop_failures; }
    Perf208Encoder& perf208_encoder() override { return codec; }
    Clarity210Encoder& clarity210_encoder() override { return codec; }
    std::unique_ptr<Clarity210Video> make_video() override { return std::make_unique<ScriptedVideo>(video); }

private:
    CapturedFrame grab(int max_width, int max_height);
    EncodedImage still(bool png, float quality);
};

}  // namespace qor::testing
