// HostApp members of screen sharing. The picture state shared by the
// screen sender, the control dispatcher and the host core (capture state and
// token, delivered desktop, clarity210 frame size, preview stream, parked
// acknowledgement) comes from screen/screen_sender_state.h, so the portable
// screen sender and its tests use the same records.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "screen/screen_sender_state.h"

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
};
