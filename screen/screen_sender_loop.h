// The per-session screen sender loop: each round it paces itself, picks the
// frame path (clarity210, perf208 or classic JPEG/PNG), captures, plans,
// encodes and sends, announces which capture stream is current, and turns
// capture failures into reports for the operator and the customer.
//
// Pure: everything it needs of the process (HostApp's flags and shared
// picture state, capture, the administrator-prompt helper, the outgoing
// paths, the clock and the pacing wait, the encoders) sits behind
// ScreenSenderHost. The host's implementation is screen_sender_host_win.cpp;
// tests bring their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "screen/captured_frame.h"
#include "screen/clarity210_planner.h"
#include "screen/image_types.h"
#include "screen/perf208_planner.h"
#include "screen/screen_sender_state.h"

namespace qor {

inline constexpr int kRouteNegotiating = 0;
inline constexpr int kRouteDirect = 1;
inline constexpr int kRouteRelay = 2;

class ScreenSenderHost {
public:
    virtual ~ScreenSenderHost() = default;

    // workers_stop clear, session live, not shutting down.
    virtual bool should_run() = 0;
    virtual std::uint64_t tick_ms() = 0;
    virtual std::int64_t steady_ns() = 0;
    // Waits on the worker signal; false as soon as the worker is told to stop.
    virtual bool wait_ns(std::int64_t ns) = 0;

    // The peer is taken once per round and released at its end.
    virtual void begin_round() = 0;
    virtual void end_round() noexcept = 0;
    virtual int route() = 0;
    virtual bool peer_present() = 0;
    virtual bool peer_screen_busy() = 0;
    virtual bool peer_screen_ready() = 0;

    virtual int quality_mode() = 0;
    virtual int frame_rate() = 0;
    virtual bool clarity210_enabled() = 0;
    virtual bool perf208_enabled() = 0;
    virtual bool local_confirmation() = 0;
    virtual bool take_monitor_list_pending() = 0;
    virtual bool uac_helper_connected() = 0;

    // The shared picture state; the *_locked members and capture() only
    // with screen_state_mutex held.
    virtual std::mutex& screen_state_mutex() = 0;
    virtual ScreenCaptureShared& capture() = 0;
    virtual int selected_monitor_locked() = 0;
    virtual bool rdp_pointer_locked() = 0;
    virtual void reset_screen_capture_locked() = 0;
    virtual void reset_screen_stream_locked() = 0;
    virtual std::optional<PendingFrameAck> take_pending_frame_ack() = 0;

    virtual bool input_desktop_is_normal() = 0;
    virtual bool input_desktop_is_default() = 0;
    virtual bool foreground_is_elevated() = 0;
    virtual bool remote_session() = 0;
    // Probed once when the thread starts.
    virtual bool media_runtime_available() = 0;

    virtual CapturedFrame capture_frame(int monitor, int max_width, int max_height, std::uint64_t epoch) = 0;
    virtual CapturedFrame capture_fast_frame(int monitor, int max_width, int max_height) = 0;
    virtual EncodedImage capture_monitor_jpeg(int monitor, int max_width, int max_height, float quality,
                                              bool rdp_pointer) = 0;
    virtual EncodedImage capture_monitor_png(int monitor, int max_width, int max_height, bool rdp_pointer) = 0;
    virtual void drop_thread_duplicator() noexcept = 0;

    virtual bool helper_is_connected() = 0;
    virtual bool helper_connect() = 0;
    virtual Json helper_request(const Json& request) = 0;
    virtual bool consent_prompt_in_current_session() = 0;

    virtual void flush_control_queue() = 0;
    virtual void send_monitor_list() = 0;
    virtual void build_monitor_list_previews() = 0;
    virtual void send_control(const Json& payload) = 0;
    virtual bool send_screen(const Json& frame) = 0;
    virtual bool send_screen_udp(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width,
                                 int height) = 0;
    // A status event (kind 0) with an empty detail.
    virtual void post_status(const std::wstring& text) = 0;
    virtual void record_capture_failure() = 0;
    // 64 characters of "0123456789abcdef" from the system random source.
    virtual std::string new_capture_token() = 0;
    // Empty for text that does not decode.
    virtual std::string decode_base64(std::string_view text) = 0;
    // The loop failed outside a round's guarded part: stop the session's
    // workers, reset the capture, cancel the server connection, record and
    // tell the customer.
    virtual void report_loop_failure() = 0;

    virtual Perf208Encoder& perf208_encoder() = 0;
    virtual Clarity210Encoder& clarity210_encoder() = 0;
    virtual std::unique_ptr<Clarity210Video> make_video() = 0;
};

// Runs the loop until the session ends; true when it ended normally, false
// after a loop failure (reported through report_loop_failure).
bool run_screen_sender(ScreenSenderHost& host);

}  // namespace qor
