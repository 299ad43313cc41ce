// The arithmetic of the worker's input: the monitor rectangle a request was
// aimed at, the clamped point on the target monitor and its absolute
// coordinates on the virtual desktop.
#pragma once

#include <cstdint>

namespace qor::uac {

struct ExpectedBounds {
    std::uint32_t monitor_index = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Index at most 15, width and height 1..16384, right and bottom inside int32.
    bool valid() const noexcept;
    friend bool operator==(const ExpectedBounds&, const ExpectedBounds&) = default;
};

struct VirtualScreen {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The point (x, y) of a monitor clamped into it, as the 0..65535 coordinates
// of an absolute move across the virtual desktop.
struct AbsolutePoint {
    int dx = 0;
    int dy = 0;
};
AbsolutePoint absolute_point(int monitor_left, int monitor_top, int monitor_right, int monitor_bottom, int x, int y,
                             const VirtualScreen& screen) noexcept;

}  // namespace qor::uac
