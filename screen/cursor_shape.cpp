#include "screen/cursor_shape.h"

#include <cstdlib>
#include <limits>

namespace qor {
namespace {

constexpr int kMaxMonitorSide = 16384;

bool fits_int32(std::int64_t v) noexcept {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Synthetic pointer colours, BGRA.
constexpr std::uint8_t kLight[4] = {248, 244, 240, 255};
constexpr std::uint8_t kDark[4] = {52, 41, 32, 255};

bool arm(int dx, int dy) noexcept {
    return (dy == 0 && std::abs(dx) >= 4 && std::abs(dx) <= 10) || (dx == 0 && std::abs(dy) >= 4 && std::abs(dy) <= 10);
}

}  // namespace

std::size_t cursor_mask_bytes(int width, int height, bool color) noexcept {
    if (width < 1 || height < 1) return 0;
    const std::size_t row = static_cast<std::size_t>((width + 31) / 32) * 4;
    return row * static_cast<std::size_t>(height) * (color ? 1 : 2);
}

bool CursorShape::valid_for(int frame_width, int frame_height) const noexcept {
    if (frame_width < 1 || frame_height < 1 || frame_width > kMaxMonitorSide || frame_height > kMaxMonitorSide) {
        return false;
    }
    if (!visible) {
        return !color && x == 0 && y == 0 && width == 0 && height == 0 && hotspot_x == 0 && hotspot_y == 0 &&
               mask.empty() && color_pixels.empty();
    }
    if (width < 1 || height < 1 || width > kMaxCursorSide || height > kMaxCursorSide) return false;
    if (hotspot_x < 0 || hotspot_x >= width || hotspot_y < 0 || hotspot_y >= height) return false;
    const std::int64_t fx = x, fy = y;
    if (fx < -kMaxCursorSide || fy < -kMaxCursorSide || fx > std::int64_t{frame_width} + kMaxCursorSide ||
        fy > std::int64_t{frame_height} + kMaxCursorSide) {
        return false;
    }
    const std::int64_t left = fx - hotspot_x, top = fy - hotspot_y;
    if (left >= frame_width || top >= frame_height || left + width <= 0 || top + height <= 0) return false;
    if (mask.size() != cursor_mask_bytes(width, height, color)) return false;
    const std::size_t colour_bytes = color ? static_cast<std::size_t>(width) * height * 4 : 0;
    return color_pixels.size() == colour_bytes;
}

std::optional<MonitorPoint> pointer_position_in_monitor(const ScreenRect& monitor, const PointerState& state) noexcept {
    std::int64_t px, py;
    if (state.pos_ok) {
        px = state.pos_x;
        py = state.pos_y;
    } else if (state.info_ok) {
        px = state.info_x;
        py = state.info_y;
    } else {
        return std::nullopt;
    }
    if (monitor.empty() || monitor.width() > kMaxMonitorSide || monitor.height() > kMaxMonitorSide) return std::nullopt;
    if (px < monitor.left || px >= monitor.right || py < monitor.top || py >= monitor.bottom) return std::nullopt;
    const std::int64_t x = px - monitor.left, y = py - monitor.top;
    if (!fits_int32(x) || !fits_int32(y)) return std::nullopt;
    return MonitorPoint{static_cast<int>(x), static_cast<int>(y)};
}

CursorShape make_synthetic_pointer(const ScreenRect& monitor, const PointerState& state) {
    const auto at = pointer_position_in_monitor(monitor, state);
    if (!at) return {};
    constexpr int side = kSyntheticPointerSide;
    constexpr int hot = kSyntheticPointerHotspot;
    constexpr std::size_t row_bytes = ((side + 31) / 32) * 4;
    CursorShape shape;
    shape.visible = true;
    shape.color = true;
    shape.x = at->x;
    shape.y = at->y;
    shape.width = side;
    shape.height = side;
    shape.hotspot_x = hot;
    shape.hotspot_y = hot;
    shape.mask.assign(row_bytes * side, 0xFF);
    shape.color_pixels.assign(static_cast<std::size_t>(side) * side * 4, 0);
    for (int r = 3; r <= 25; ++r) {
        for (int c = 3; c <= 25; ++c) {
            const std::uint8_t* colour = nullptr;
            if (arm(c - hot, r - hot)) {
                colour = kLight;
            } else if (arm(c - hot - 1, r - hot - 1)) {
                colour = kDark;
            }
            if (colour == nullptr) continue;
            std::uint8_t* px = &shape.color_pixels[(static_cast<std::size_t>(r) * side + c) * 4];
            for (int i = 0; i < 4; ++i) px[i] = colour[i];
            shape.mask[static_cast<std::size_t>(r) * row_bytes + c / 8] &= static_cast<std::uint8_t>(~(0x80u >> (c % 8)));
        }
    }
    return shape;
}

std::optional<BitmapSize> cursor_bitmap_size(BitmapSize mask, const std::optional<BitmapSize>& colour) noexcept {
    if (mask.width < 1 || mask.width > 1024 || mask.height < 1 || mask.height > 2048) return std::nullopt;
    if (colour) {
        if (colour->width < 1 || colour->width > 1024 || colour->height < 1 || colour->height > 1024) return std::nullopt;
        if (*colour != mask) return std::nullopt;
        return mask;
    }
    if (mask.height % 2 != 0) return std::nullopt;
    return BitmapSize{mask.width, mask.height / 2};
}

std::optional<MonitorPoint> cursor_icon_placement(std::uint32_t flags, int screen_x, int screen_y,
                                                  const ScreenRect& monitor, int hotspot_x, int hotspot_y,
                                                  BitmapSize size) noexcept {
    if (flags != kCursorShowing || size.width < 1 || size.height < 1) return std::nullopt;
    const std::int64_t left = std::int64_t{screen_x} - monitor.left - hotspot_x;
    const std::int64_t top = std::int64_t{screen_y} - monitor.top - hotspot_y;
    if (!fits_int32(left) || !fits_int32(top)) return std::nullopt;
    if (left >= monitor.width() || top >= monitor.height() || left + size.width <= 0 || top + size.height <= 0) {
        return std::nullopt;
    }
    return MonitorPoint{static_cast<int>(left), static_cast<int>(top)};
}

}  // namespace qor
