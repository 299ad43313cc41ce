#include "screen/screen_sender_state.h"

#include <limits>

namespace qor {

bool is_valid_geometry(const ScreenGeometry& g) noexcept {
    constexpr std::int64_t kMaxSide = 16384;
    constexpr std::int64_t kMaxEdge = std::numeric_limits<std::int32_t>::max();
    if (g.index < 0 || g.index > 15) return false;
    if (g.width < 1 || g.width > kMaxSide || g.height < 1 || g.height > kMaxSide) return false;
    return std::int64_t{g.left} + g.width <= kMaxEdge && std::int64_t{g.top} + g.height <= kMaxEdge;
}

bool CaptureState::matches(const ScreenGeometry& g) const noexcept {
    return valid && is_valid_geometry(g) && g == geometry;
}

bool CaptureState::commit(std::uint64_t at_epoch, const ScreenGeometry& g) noexcept {
    if (at_epoch != epoch || !is_valid_geometry(g)) return false;
    geometry = g;
    valid = true;
    return true;
}

void CaptureState::clear() noexcept {
    valid = false;
    geometry = ScreenGeometry{};
}

void PreviewStream::set_preview_geometry(const ScreenGeometry& g) noexcept {
    preview_index = g.index;
    preview_left = g.left;
    preview_top = g.top;
    preview_width = g.width;
    preview_height = g.height;
}

void PreviewStream::reset_preview_stream() noexcept {
    preview_pending = false;
    preview_generation.fetch_add(1);
    preview_binding.reset();
    preview_token.clear();
    preview_epoch = 0;
    preview_connection_generation = 0;
    preview_direct_generation = 0;
    preview_route = 3;
    set_preview_geometry(ScreenGeometry{});
}

void reset_screen_capture(ScreenCaptureShared& capture, PreviewStream& previews, FrameAckSlot& acks) {
    previews.reset_preview_stream();
    capture.capture_desktop = kNoDeliveredFrame;
    capture.capture_token.clear();
    capture.capture_state.epoch += 1;
    capture.capture_state.clear();
    capture.clarity_frame_width = 0;
    capture.clarity_frame_height = 0;
    acks.drop_frame_ack();
}

}  // namespace qor
