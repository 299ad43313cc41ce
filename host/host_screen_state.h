// HostApp members of screen sharing. The picture state shared by the
// screen sender, the control dispatcher and the host core (capture state and
// token, delivered desktop, clarity210 frame size, preview stream, parked
// acknowledgement) comes from screen/screen_sender_state.h, so the portable
// screen sender and its tests use the same records.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

#include "screen/input_gate_facts.h"
#include "screen/key_state.h"
#include "screen/key_state_win.h"
#include "screen/screen_options_scope.h"
#include "screen/screen_sender_state.h"
#include "screen/secure_input_reasons.h"
#include "screen/support_tools_log.h"

// capture_state, capture_token, clarity_frame_width/height, preview_binding
// and preview_token are guarded by screen_state_mutex; the atomics are
// written under it and read without it.
struct HostScreenStateFirst : qor::ScreenCaptureShared, qor::PreviewStream {
    std::mutex screen_state_mutex;  // guards the screen options and the capture state
    std::atomic<bool> clarity210_enabled{false};
    std::atomic<bool> monitor_list_pending{false};
};

// frame_ack_mutex (taken after screen_state_mutex) guards pending_frame_ack.
struct HostScreenStateSecond : qor::FrameAckSlot {
    std::atomic<std::int32_t> selected_monitor{0};  // written under screen_state_mutex
    // Written by the screen-option handlers; read by the screen sender every
    // round.
    std::atomic<std::int32_t> quality_mode{1};
    std::atomic<std::int32_t> frame_rate{10};
    std::atomic<bool> perf208_enabled{false};
    // The session whose options may change; under screen_state_mutex.
    qor::ScreenOptionsScope screen_options_scope;

    // The control dispatcher's own state. The key tables have their own
    // mutex, taken inside screen_state_mutex when both are held.
    qor::KeyState key_state{qor::send_input_key_sink()};
    // What the input gate asks of the system, kept between events.
    qor::KeptInputFacts kept_input_facts;
    // The broker refused the last delegated input.
    std::atomic<bool> input_restricted{false};
    qor::HelperFailureMemo helper_failure;
    // Steady-clock milliseconds of the last accepted clipboard request,
    // shared by the relay and the direct path.
    std::atomic<std::int64_t> last_clipboard_request{std::numeric_limits<std::int64_t>::min()};
    // UI thread only.
    qor::SupportToolsLog support_tools_log;
};
