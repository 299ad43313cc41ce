// Geometry of the host's windows in plain integers: the main window's fit to
// a work area, the header boxes, the support indicator bar and the place of
// the end-support prompt. Layouts are drawn in 96-DPI units and scaled to a
// window's DPI; nothing here calls Windows, so it builds and is tested on any
// platform.
#pragma once

#include <cstdint>
#include <optional>

// Screen or client pixels, right and bottom exclusive as in a Windows RECT.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t width() const noexcept { return right - left; }
    std::int32_t height() const noexcept { return bottom - top; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Windows' MulDiv: number * numerator / denominator rounded half away from
// zero, computed in 64 bits; -1 for a zero denominator or a result outside
// the 32-bit range.
std::int32_t mul_div(std::int32_t number, std::int32_t numerator, std::int32_t denominator) noexcept;

// The main window's client layout in 96-DPI units.
inline constexpr std::int32_t main_layout_width = 920;
inline constexpr std::int32_t main_layout_height = 684;

struct WindowFit {
    std::int32_t dpi = 0;
    std::int32_t width = 0;   // outer size, frame included
    std::int32_t height = 0;
    friend bool operator==(const WindowFit&, const WindowFit&) = default;
};

// The highest DPI from `dpi` down to 1 at which the layout plus the frame
// fits into the work area with a 24-pixel margin; {1, frame + 10, frame + 7}
// when even DPI 1 does not fit.
WindowFit fit_window_dpi(std::int32_t dpi, std::int32_t work_width, std::int32_t work_height,
                         std::int32_t frame_width, std::int32_t frame_height) noexcept;

struct HeaderLayout {
    PixelRect icon;
    PixelRect title;
};

// The program icon at (28, 18), 36 x 36, and the title box from x 74, 560
// wide, at the same top and height, scaled with mul_div.
HeaderLayout header_layout(std::int32_t dpi) noexcept;

// The support indicator: a 402 x 46 bar near the top centre of a work area.
struct IndicatorLayout {
    PixelRect window;  // screen coordinates
    PixelRect button;  // client coordinates
    PixelRect text;    // client coordinates
    std::int32_t dpi = 96;
    bool valid = false;
};

// The bar for a work area at a DPI; the DPI is lowered until the bar fits.
// An empty or oversized area gives an invalid layout of zeros at DPI 96.
IndicatorLayout indicator_layout(const PixelRect& work, std::int32_t dpi) noexcept;

// The end-support prompt of size w x h centred on the area, kept 12 pixels
// (scaled by the DPI, counted between 96 and 768) from its edges whenever
// that fits; nothing for an empty area, an empty or oversized dialog, or a
// place outside the 32-bit range.
std::optional<PixelRect> end_prompt_position(const PixelRect& area, std::int64_t w, std::int64_t h,
                                             std::int32_t dpi) noexcept;
