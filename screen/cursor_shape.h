// The pointer as raw frames carry it: the real cursor's bitmaps, or a
// synthetic crosshair when the real shape cannot be read. Portable; the
// Windows side that reads cursors lives in cursor_win.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "screen/image_types.h"

namespace qor {

inline constexpr std::uint32_t kCursorShowing = 1;  // CURSOR_SHOWING
inline constexpr int kMaxCursorSide = 128;

struct CursorShape {
    bool visible = false;
    bool color = false;
    // Hot spot relative to the monitor's top-left corner, in monitor pixels.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int hotspot_x = 0;
    int hotspot_y = 0;
    // 1 bit per pixel, MSB first, rows padded to 32 bits: the AND mask, and
    // for monochrome cursors the XOR mask after it.
    std::vector<std::uint8_t> mask;
    // Colour cursors only: BGRA top-down, width*height*4 bytes.
    std::vector<std::uint8_t> color_pixels;

    // The shape may travel with a frame of width x height (1..16384 each):
    // hidden with every field zero, or a visible shape of 1..128 per side,
    // hot spot inside, within 128 pixels of the frame and overlapping it, with
    // bitmaps of exactly the right sizes.
    bool valid_for(int frame_width, int frame_height) const noexcept;
};

// Bytes of the mask of a width x height shape.
std::size_t cursor_mask_bytes(int width, int height, bool color) noexcept;

// What GetCursorInfo and GetCursorPos reported.
struct PointerState {
    bool info_ok = false;
    std::uint32_t flags = 0;
    int info_x = 0;  // ptScreenPos
    int info_y = 0;
    bool pos_ok = false;
    int pos_x = 0;  // GetCursorPos
    int pos_y = 0;
};

struct MonitorPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const MonitorPoint&, const MonitorPoint&) = default;
};

// The pointer relative to the monitor: the GetCursorPos point when that call
// worked, else ptScreenPos; only when it lies inside a sane monitor.
std::optional<MonitorPoint> pointer_position_in_monitor(const ScreenRect& monitor, const PointerState& state) noexcept;

// The 29x29 light crosshair with a dark shadow, hot spot (14,14), placed at
// the pointer; hidden when the pointer is not on the monitor.
inline constexpr int kSyntheticPointerSide = 29;
inline constexpr int kSyntheticPointerHotspot = 14;
CursorShape make_synthetic_pointer(const ScreenRect& monitor, const PointerState& state);

struct BitmapSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const BitmapSize&, const BitmapSize&) = default;
};

// Shape size from the icon-info bitmaps: a mask of 1..1024 x 1..2048 and, for
// colour cursors, a colour bitmap of exactly the mask's size; a monochrome
// mask holds both masks, so its height must be even and the shape is half as
// high.
std::optional<BitmapSize> cursor_bitmap_size(BitmapSize mask, const std::optional<BitmapSize>& colour) noexcept;

// Where a cursor image of the given size lands in a bitmap that shows the
// monitor at (0,0): only for a showing cursor whose image overlaps the
// monitor.
std::optional<MonitorPoint> cursor_icon_placement(std::uint32_t flags, int screen_x, int screen_y,
                                                  const ScreenRect& monitor, int hotspot_x, int hotspot_y,
                                                  BitmapSize size) noexcept;

}  // namespace qor
