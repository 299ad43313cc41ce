#include "screen/screen_geometry.h"

#include <algorithm>
#include <cmath>

namespace qor {

int clamped_int(const Json& value, int fallback, int lo, int hi) noexcept {
    if (!value.is_number()) return std::clamp(fallback, lo, hi);
    const double number = value.number_or(0.0);
    if (std::isnan(number)) return std::clamp(fallback, lo, hi);
    if (number >= hi) return hi;
    if (number <= lo) return lo;
    return static_cast<int>(std::trunc(number));
}

ScreenGeometry monitor_geometry_in(const std::vector<ScreenRect>& monitors, int index) noexcept {
    if (monitors.empty()) return ScreenGeometry{};
    const int last = static_cast<int>(std::min<std::size_t>(monitors.size(), 0x7FFFFFFF) - 1);
    const int chosen = std::clamp(index, 0, last);
    const ScreenRect& rect = monitors[static_cast<std::size_t>(chosen)];
    return ScreenGeometry{chosen, rect.left, rect.top, static_cast<int>(rect.width()),
                          static_cast<int>(rect.height())};
}

}  // namespace qor
