#include "ui/window_geometry.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// The indicator's own 96-DPI sizes: the bar, its gap below the work area's
// top, the padding around the button and the button itself.
constexpr std::int64_t kBarWidth = 402;
constexpr std::int64_t kBarHeight = 46;
constexpr std::int64_t kBarTopGap = 16;
constexpr std::int64_t kBarPaddingX = 12;
constexpr std::int64_t kBarPaddingY = 7;
constexpr std::int64_t kButtonWidth = 90;
constexpr std::int64_t kButtonHeight = 30;
constexpr std::int64_t kTextLeft = 31;
// Well above any monitor's DPI; keeps the products below in range.
constexpr std::int64_t kHighestIndicatorDpi = 960;

std::int32_t narrow(std::int64_t v) noexcept { return static_cast<std::int32_t>(std::clamp(v, kInt32Min, kInt32Max)); }

}  // namespace

std::int32_t mul_div(std::int32_t number, std::int32_t numerator, std::int32_t denominator) noexcept {
    if (denominator == 0) return -1;
    std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    std::int64_t divisor = denominator;
    if (divisor < 0) {
        divisor = -divisor;
        product = -product;
    }
    const std::int64_t half = divisor / 2;
    const std::int64_t result = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    if (result > kInt32Max || result < -kInt32Max) return -1;
    return static_cast<std::int32_t>(result);
}

WindowFit fit_window_dpi(std::int32_t dpi, std::int32_t work_width, std::int32_t work_height,
                         std::int32_t frame_width, std::int32_t frame_height) noexcept {
    for (std::int64_t n = std::max<std::int32_t>(dpi, 1); n >= 1; --n) {
        const std::int64_t width = frame_width + (main_layout_width * n + 48) / 96;
        const std::int64_t height = frame_height + (main_layout_height * n + 48) / 96;
        if (work_width >= width + 24 && work_height >= height + 24) {
            return {static_cast<std::int32_t>(n), narrow(width), narrow(height)};
        }
    }
    return {1, narrow(static_cast<std::int64_t>(frame_width) + 10), narrow(static_cast<std::int64_t>(frame_height) + 7)};
}

HeaderLayout header_layout(std::int32_t dpi) noexcept {
    const auto s = [dpi](std::int32_t v) { return mul_div(v, dpi, 96); };
    HeaderLayout out;
    out.icon = {s(28), s(18), s(28) + s(36), s(18) + s(36)};
    out.title = {s(74), s(18), s(74) + s(560), s(18) + s(36)};
    return out;
}

IndicatorLayout indicator_layout(const PixelRect& work, std::int32_t dpi) noexcept {
    const std::int64_t W = static_cast<std::int64_t>(work.right) - work.left;
    const std::int64_t H = static_cast<std::int64_t>(work.bottom) - work.top;
    if (W <= 0 || H <= 0 || W > kInt32Max || H > kInt32Max) return {};

    const std::int64_t g =
        std::max<std::int64_t>(1, std::min({std::clamp<std::int64_t>(dpi, 1, kHighestIndicatorDpi),
                                            W * 96 / kBarWidth, H * 96 / kBarHeight}));
    const auto s = [g](std::int64_t v) { return std::max<std::int64_t>(1, (g * v + 48) / 96); };

    const std::int64_t width = std::min(s(kBarWidth), W);
    const std::int64_t height = std::min(s(kBarHeight), H);
    const std::int64_t x = work.left + (W - width) / 2;
    const std::int64_t y = work.top + std::min(s(kBarTopGap), H - height);

    // The client area lies inside a one-pixel border.
    const std::int64_t cw = std::max<std::int64_t>(width - 2, 1);
    const std::int64_t ch = std::max<std::int64_t>(height - 2, 1);

    const std::int64_t px = std::min(width - 2 > 1 ? (width - 3) / 4 : 0, s(kBarPaddingX));
    const std::int64_t bw = std::min(std::max<std::int64_t>(cw - 2 * px, 1), s(kButtonWidth));
    const std::int64_t button_right = cw - px;
    const std::int64_t button_left = button_right - bw;

    const std::int64_t py = std::min(height - 2 > 1 ? (height - 3) / 4 : 0, s(kBarPaddingY));
    const std::int64_t bh = std::min(std::max<std::int64_t>(ch - 2 * py, 1), s(kButtonHeight));
    const std::int64_t button_top = (ch - bh) / 2;

    IndicatorLayout out;
    out.window = {narrow(x), narrow(y), narrow(x + width), narrow(y + height)};
    out.button = {narrow(button_left), narrow(button_top), narrow(button_right), narrow(button_top + bh)};
    out.text = {narrow(std::min(button_left, s(kTextLeft))), 0, narrow(std::max<std::int64_t>(button_left - px, 0)),
                narrow(ch)};
    out.dpi = static_cast<std::int32_t>(g);
    out.valid = true;
    return out;
}

std::optional<PixelRect> end_prompt_position(const PixelRect& area, std::int64_t w, std::int64_t h,
                                             std::int32_t dpi) noexcept {
    const std::int64_t left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    const std::int64_t W = right - left;
    const std::int64_t H = bottom - top;
    constexpr std::int64_t kLargestDialog = 32768;
    if (W <= 0 || H <= 0 || w <= 0 || w > kLargestDialog || h <= 0 || h > kLargestDialog) return std::nullopt;

    const std::int64_t m = mul_div(12, std::clamp(dpi, 96, 768), 96);
    std::int64_t x = left + std::max<std::int64_t>(0, (W - w) / 2);
    std::int64_t y = top + std::max<std::int64_t>(0, (H - h) / 2);
    if (W >= w + 2 * m) x = std::clamp(x, left + m, right - w - m);
    if (H >= h + 2 * m) y = std::clamp(y, top + m, bottom - h - m);
    if (x < kInt32Min || y < kInt32Min || x + w > kInt32Max || y + h > kInt32Max) return std::nullopt;
    return PixelRect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + w),
                     static_cast<std::int32_t>(y + h)};
}
