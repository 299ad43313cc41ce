// What the control dispatcher and its handlers need of the host process,
// behind two narrow interfaces so that their rules build and run without
// Windows: ControlHost is HostApp's state (host/host_screen_handlers_win.cpp
// adapts it), ControlPlatform the Windows calls (WindowsControlPlatform in
// control_dispatch_win.h). Tests bring their own of either.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/image_types.h"
#include "screen/key_state.h"
#include "screen/screen_options_scope.h"
#include "screen/screen_sender_state.h"
#include "screen/secure_input_reasons.h"
#include "screen/support_tools_log.h"

namespace qor {

enum class MouseButtonEvent { left_down, left_up, right_down, right_up };

class KeptInputFacts;  // screen/input_gate_facts.h

// The route values of HostApp::route.
inline constexpr int kControlRouteNegotiating = 0;
inline constexpr int kControlRouteDirect = 1;
inline constexpr int kControlRouteRelay = 2;

class ControlPlatform {
public:
    virtual ~ControlPlatform() = default;

    // Monitor rectangles in index order, primary first.
    virtual std::vector<ScreenRect> monitors() = 0;
    virtual bool input_desktop_is_default() = 0;
    virtual bool foreground_is_elevated() = 0;
    virtual bool is_expected_host_image() = 0;

    virtual void set_cursor_pos(int x, int y) = 0;
    virtual void mouse_button(MouseButtonEvent event) = 0;
    virtual void mouse_wheel(int delta) = 0;
    // MapVirtualKeyW(vk, MAPVK_VK_TO_VSC).
    virtual int scan_code_of(int vk) = 0;

    // The clipboard, opened with the main window as its owner.
    virtual std::uint32_t clipboard_sequence() = 0;
    virtual bool clipboard_text(std::string& out) = 0;
    virtual bool clipboard_paste_text(std::string_view text) = 0;

    // (started, Windows error) for operations 1..3 of the support tools.
    virtual std::pair<bool, std::uint32_t> launch_support_tool(std::uint32_t operation) = 0;

    virtual std::int64_t steady_ms() = 0;
    virtual std::uint64_t tick_ms() = 0;  // GetTickCount64
    virtual void sleep_ms(unsigned ms) = 0;
};

class ControlHost {
public:
    virtual ~ControlHost() = default;

    virtual ControlPlatform& platform() = 0;

    // Life and session.
    virtual bool session_live() = 0;
    virtual bool shutting_down() = 0;
    virtual bool workers_stop() = 0;
    virtual std::atomic<bool>& local_confirmation() = 0;
    // Under the binding mutex: the stamp matches the binding and the serial.
    virtual bool binding_current(const SessionStamp& stamp) = 0;
    // The support binding's requestId and sessionId with the current serial.
    virtual SessionStamp support_stamp() = 0;
    // A server connection exists and its TLS peer was verified.
    virtual bool server_connection_verified() = 0;
    virtual std::uint64_t connection_generation() = 0;
    virtual std::uint64_t direct_generation() = 0;
    virtual int route() = 0;

    virtual void send_control(const Json& payload) = 0;
    // A status event (kind 0) with an empty detail.
    virtual void post_status(const std::string& utf8_text) = 0;
    // The diagnostics failure request_failed with a Windows error.
    virtual void record_request_failed(std::uint32_t error) = 0;

    // Hand-overs to the UI thread. The post functions answer false when no
    // main window exists, the host is shutting down or posting failed; the
    // event is freed then.
    virtual std::atomic<bool>& pending_tools230() = 0;
    virtual std::atomic<bool>& pending_end_decision() = 0;
    virtual bool post_support_tools230(const Json& payload, const SessionStamp& stamp) = 0;
    virtual bool post_end_decision209(const Json& payload, const SessionStamp& stamp) = 0;
    virtual void post_support_close211(const Json& payload, const SessionStamp& stamp) = 0;
    virtual void post_chat211(const Json& payload, const SessionStamp& stamp) = 0;
    // WM_APP+11 to the main window: place the support indicator again.
    virtual void place_support_indicator() = 0;
    // qor::direct::Peer::request_screen_reset on the current peer, if any.
    virtual void request_peer_screen_reset() = 0;

    // Screen options and UDP signals: atomics the screen sender reads.
    virtual int quality_mode() = 0;
    virtual void set_quality_mode(int value) = 0;
    virtual int frame_rate() = 0;
    virtual void set_frame_rate(int value) = 0;
    virtual bool clarity210_enabled() = 0;
    virtual void set_clarity210_enabled(bool value) = 0;
    virtual bool perf208_enabled() = 0;
    virtual void set_perf208_enabled(bool value) = 0;
    virtual void set_monitor_list_pending() = 0;
    virtual void set_udp_ready() = 0;
    virtual void set_udp_last_activity(std::uint64_t steady_ms) = 0;

    // The shared picture; every *_locked call and the references below only
    // with screen_state_mutex held.
    virtual std::mutex& screen_state_mutex() = 0;
    virtual ScreenCaptureShared& capture() = 0;
    virtual PreviewStream& previews() = 0;
    virtual ScreenOptionsScope& screen_options_scope() = 0;
    virtual int selected_monitor() = 0;
    virtual void set_selected_monitor(int index) = 0;
    virtual void reset_screen_capture_locked() = 0;
    virtual void reset_screen_stream_locked() = 0;
    // The input gate's system facts, kept between events: under
    // screen_state_mutex, but for the installation's answer, which any
    // thread may ask for.
    virtual KeptInputFacts& kept_input_facts() = 0;
    // Checks a clarity210 acknowledgement and parks it for the screen sender.
    virtual bool apply_clarity210_ack_locked(const Json& payload, const SessionStamp& stamp,
                                             const ScreenGeometry& selected, bool input_desktop_default) = 0;

    // The administrator-prompt broker.
    virtual bool uac_helper_connected() = 0;
    virtual bool broker_connected() = 0;
    virtual Json broker_request(const Json& request) = 0;

    // State of the control handlers themselves.
    virtual KeyState& key_state() = 0;
    virtual std::atomic<bool>& input_restricted() = 0;
    virtual HelperFailureMemo& helper_failure() = 0;
    // Steady-clock milliseconds of the last accepted clipboard request.
    virtual std::atomic<std::int64_t>& last_clipboard_request() = 0;
    // UI thread only.
    virtual SupportToolsLog& support_tools_log() = 0;
};

}  // namespace qor
