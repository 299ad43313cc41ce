// Size rules and the black-screen test of the capture paths. Portable, so
// the arithmetic is tested natively; the Windows capture code calls these.
#pragma once

#include <cstdint>
#include <optional>

#include "screen/image_types.h"

namespace qor {

// True for a picture that is black or nearly so: fewer than 0.2 % of a
// sparse grid of samples (about 240 along the shorter side) has a blue,
// green or red byte above 8. Also true for input it cannot judge.
bool frame_is_blank(const std::uint8_t* pixels, int width, int height, int stride) noexcept;

// The output of a clarity210 capture of one monitor.
struct ClarityCaptureSize {
    int monitor_width = 0;
    int monitor_height = 0;
    int width = 0;
    int height = 0;
    bool scaled() const noexcept { return width != monitor_width || height != monitor_height; }
};

// Both maxima 1..8192.
bool clarity_limits_valid(int max_width, int max_height) noexcept;

// Shrinks to the maxima and to 8294400 pixels (floored). Throws
// DesktopCaptureError for an unsupported monitor or output size.
ClarityCaptureSize plan_clarity_capture(const ScreenRect& monitor, int max_width, int max_height);

// The classic capture's limits: maxima 1..3840 x 1..2160 and a finite
// quality.
bool classic_request_valid(int max_width, int max_height, float quality) noexcept;

// A monitor the classic capture can hold in one 32-bit bitmap.
bool classic_monitor_size_valid(std::int64_t width, std::int64_t height) noexcept;

struct OutputSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// The classic output size: shrunk to the maxima, rounded half away from zero,
// never below 1; no pixel-count limit.
OutputSize classic_output_size(int monitor_width, int monitor_height, int max_width, int max_height) noexcept;

// The thumbnail of a monitor: fits into 160x90, never enlarged. Empty for a
// monitor side outside 1..16384.
struct ThumbnailSize {
    int width = 0;
    int height = 0;
    int monitor_width = 0;
    int monitor_height = 0;
    friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};
std::optional<ThumbnailSize> thumbnail_size(const ScreenRect& monitor) noexcept;

}  // namespace qor
