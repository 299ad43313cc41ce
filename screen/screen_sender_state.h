// The picture the operator is looking at, as every thread of the host sees
// it: the geometry of the running capture, its epoch, the capture token, the
// parked frame acknowledgement and the monitor-preview stream. The members
// live in HostApp (host/host_screen_state.h) and are guarded by
// HostApp::screen_state_mutex unless marked atomic; the acknowledgement slot
// has its own mutex, always taken after the screen-state mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/screen_codecs.h"

namespace qor {

// A monitor of the virtual screen; index -1 with a zero rectangle is none.
struct ScreenGeometry {
    int index = -1;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenGeometry&, const ScreenGeometry&) = default;
};

// Index 0..15, sides 1..16384, right and bottom edges within int32.
bool is_valid_geometry(const ScreenGeometry& g) noexcept;

struct CaptureState {
    std::uint64_t epoch = 0;  // only grows, through reset_screen_capture
    ScreenGeometry geometry;
    bool valid = false;

    bool matches(const ScreenGeometry& g) const noexcept;
    bool commit(std::uint64_t at_epoch, const ScreenGeometry& g) noexcept;
    void clear() noexcept;
};

// capture_desktop values.
inline constexpr std::uint32_t kNoDeliveredFrame = 0;
inline constexpr std::uint32_t kNormalDesktopFrame = 1;
inline constexpr std::uint32_t kSecureDesktopFrame = 2;

struct PendingFrameAck {
    std::uint64_t epoch = 0;
    std::string capture_token;
    FrameAck ack;
};

// One slot: a newer acknowledgement replaces one the sender has not taken.
struct FrameAckSlot {
    std::mutex frame_ack_mutex;
    std::optional<PendingFrameAck> pending_frame_ack;

    void drop_frame_ack() {
        std::lock_guard lock(frame_ack_mutex);
        pending_frame_ack.reset();
    }
    std::optional<PendingFrameAck> take_frame_ack() {
        std::optional<PendingFrameAck> out;
        std::lock_guard lock(frame_ack_mutex);
        out.swap(pending_frame_ack);
        return out;
    }
};

struct PreviewBinding {
    std::string requestId;
    std::string sessionId;
    std::uint64_t session_serial = 0;
};

// The monitor-preview request. The atomics are read by the lease's fast
// check without the screen-state mutex; they are written under it.
struct PreviewStream {
    std::atomic<bool> preview_pending{false};
    std::atomic<std::uint64_t> preview_generation{0};
    std::optional<PreviewBinding> preview_binding;
    std::string preview_token;
    std::atomic<std::uint64_t> preview_epoch{0};
    std::atomic<std::uint64_t> preview_connection_generation{0};
    std::atomic<std::uint64_t> preview_direct_generation{0};
    std::atomic<std::uint32_t> preview_route{3};
    std::atomic<int> preview_index{-1};
    std::atomic<int> preview_left{0};
    std::atomic<int> preview_top{0};
    std::atomic<int> preview_width{0};
    std::atomic<int> preview_height{0};
    // Never reset: the operator orders batches across capture streams.
    std::atomic<std::uint32_t> preview_sequence{0};
    std::atomic<std::uint64_t> last_preview_ms{0};

    ScreenGeometry preview_geometry() const noexcept {
        return {preview_index.load(), preview_left.load(), preview_top.load(), preview_width.load(),
                preview_height.load()};
    }
    void set_preview_geometry(const ScreenGeometry& g) noexcept;
    // Ends the request; the caller holds the screen-state mutex.
    void reset_preview_stream() noexcept;
};

// The capture side of the shared picture.
struct ScreenCaptureShared {
    CaptureState capture_state;
    std::string capture_token;  // 64 hex characters while a stream runs
    std::atomic<std::uint32_t> capture_desktop{kNoDeliveredFrame};
    // Size of the last clarity210 frame published: the tile grid of
    // acknowledgements.
    int clarity_frame_width = 0;
    int clarity_frame_height = 0;
};

// A new capture stream: no delivered frame, no token, epoch + 1, no
// geometry, no clarity210 frame, no parked acknowledgement, no preview.
// The caller holds the screen-state mutex (taken before the slot's mutex).
void reset_screen_capture(ScreenCaptureShared& capture, PreviewStream& previews, FrameAckSlot& acks);

}  // namespace qor
