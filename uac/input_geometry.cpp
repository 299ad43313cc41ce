#include "uac/input_geometry.h"

#include <algorithm>

namespace qor::uac {
namespace {

// MulDiv: rounded, in 64 bits.
int mul_div(std::int64_t value, std::int64_t numerator, std::int64_t denominator) noexcept {
    const std::int64_t product = value * numerator;
    const std::int64_t half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

bool ExpectedBounds::valid() const noexcept {
    constexpr std::int64_t kMax = 2147483647;
    return monitor_index <= 15 && width >= 1 && width <= 16384 && height >= 1 && height <= 16384 &&
           std::int64_t{left} + width <= kMax && std::int64_t{top} + height <= kMax;
}

AbsolutePoint absolute_point(int monitor_left, int monitor_top, int monitor_right, int monitor_bottom, int x, int y,
                             const VirtualScreen& screen) noexcept {
    const std::int64_t last_x = std::max<std::int64_t>(std::int64_t{monitor_right} - monitor_left - 1, 0);
    const std::int64_t last_y = std::max<std::int64_t>(std::int64_t{monitor_bottom} - monitor_top - 1, 0);
    const std::int64_t px = monitor_left + std::clamp<std::int64_t>(x, 0, last_x);
    const std::int64_t py = monitor_top + std::clamp<std::int64_t>(y, 0, last_y);
    return {mul_div(px - screen.left, 65535, std::max(screen.width - 1, 1)),
            mul_div(py - screen.top, 65535, std::max(screen.height - 1, 1))};
}

}  // namespace qor::uac
