#include "screen/capture_rules.h"

#include <algorithm>
#include <cmath>

#include "screen/captured_frame.h"

namespace qor {
namespace {

constexpr std::int64_t kMaxMonitorSide = 16384;
// One 32-bit bitmap of the monitor: 256 MiB.
constexpr std::int64_t kMaxBitmapBytes = 268435456;
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 90;

}  // namespace

bool frame_is_blank(const std::uint8_t* pixels, int width, int height, int stride) noexcept {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride <= 0) return true;
    if (width > kMaxMonitorSide || height > kMaxMonitorSide) return true;
    const std::int64_t row_bytes = std::int64_t{width} * 4;
    if (height > std::int64_t{0xFFFFFFFF} / row_bytes) return true;
    if (row_bytes * height > kMaxBitmapBytes) return true;
    if (stride < row_bytes) return true;
    const int step = std::max(1, std::min(width, height) / 240);
    std::int64_t samples = 0, lit = 0;
    for (int r = 0; r < height; r += step) {
        const std::uint8_t* row = pixels + static_cast<std::int64_t>(r) * stride;
        for (int c = 0; c < width; c += step) {
            const std::uint8_t* px = row + static_cast<std::int64_t>(c) * 4;
            ++samples;
            if (px[0] > 8 || px[1] > 8 || px[2] > 8) ++lit;
        }
    }
    return !(samples > 0 && lit * 500 >= samples);
}

bool clarity_limits_valid(int max_width, int max_height) noexcept {
    return max_width >= 1 && max_width <= kMaxFrameSide && max_height >= 1 && max_height <= kMaxFrameSide;
}

ClarityCaptureSize plan_clarity_capture(const ScreenRect& monitor, int max_width, int max_height) {
    const std::int64_t w = monitor.width(), h = monitor.height();
    if (monitor.empty() || w > kMaxMonitorSide || h > kMaxMonitorSide) {
        throw DesktopCaptureError("지원하지 않는 모니터 크기입니다.");
    }
    const double dw = static_cast<double>(w), dh = static_cast<double>(h);
    const double scale = std::min({1.0, max_width / dw, max_height / dh,
                                   std::sqrt(static_cast<double>(kMaxFramePixels) / (dw * dh))});
    const double out_w = std::max(1.0, std::floor(scale * dw));
    const double out_h = std::max(1.0, std::floor(scale * dh));
    if (out_w > kMaxFrameSide || out_h > kMaxFrameSide || out_w * out_h > static_cast<double>(kMaxFramePixels)) {
        throw DesktopCaptureError("화면 크기 한도를 확인해 주세요.");
    }
    ClarityCaptureSize size;
    size.monitor_width = static_cast<int>(w);
    size.monitor_height = static_cast<int>(h);
    size.width = static_cast<int>(out_w);
    size.height = static_cast<int>(out_h);
    return size;
}

bool classic_request_valid(int max_width, int max_height, float quality) noexcept {
    return max_width >= 1 && max_width <= 3840 && max_height >= 1 && max_height <= 2160 && std::isfinite(quality);
}

bool classic_monitor_size_valid(std::int64_t width, std::int64_t height) noexcept {
    if (width < 1 || height < 1 || width > kMaxMonitorSide || height > kMaxMonitorSide) return false;
    if (height > std::int64_t{0xFFFFFFFF} / (width * 4)) return false;
    return width * 4 * height <= kMaxBitmapBytes;
}

OutputSize classic_output_size(int monitor_width, int monitor_height, int max_width, int max_height) noexcept {
    const double dw = monitor_width, dh = monitor_height;
    const double scale = std::min({1.0, max_width / dw, max_height / dh});
    OutputSize size;
    size.width = static_cast<int>(std::max(1.0, std::round(scale * dw)));
    size.height = static_cast<int>(std::max(1.0, std::round(scale * dh)));
    return size;
}

std::optional<ThumbnailSize> thumbnail_size(const ScreenRect& monitor) noexcept {
    const std::int64_t w = monitor.width(), h = monitor.height();
    if (w < 1 || h < 1 || w > kMaxMonitorSide || h > kMaxMonitorSide) return std::nullopt;
    std::int64_t tw = std::min<std::int64_t>(w, kThumbnailWidth);
    std::int64_t th = std::max<std::int64_t>(1, h * tw / w);
    if (th > kThumbnailHeight) {
        th = std::min<std::int64_t>(h, kThumbnailHeight);
        tw = std::max<std::int64_t>(1, w * th / h);
    }
    if (tw < 1 || tw > kThumbnailWidth || th < 1 || th > kThumbnailHeight) return std::nullopt;
    return ThumbnailSize{static_cast<int>(tw), static_cast<int>(th), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace qor
