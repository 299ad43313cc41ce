#include "screen/thumbnail_win.h"

#include "foundation/unique_handle.h"
#include "screen/capture_rules.h"
#include "screen/desktop_win.h"
#include "screen/gdi_surface_win.h"
#include "screen/monitors_win.h"
#include "screen/still_image_win.h"

namespace qor {
namespace {

// Fits beside the monitor list in one control message.
constexpr std::size_t kMaxThumbnailBytes = 6144;
constexpr float kThumbnailQuality = 0.5f;

}  // namespace

bool monitor_unchanged(int monitor_index, const ScreenRect& expected) {
    bool is_default = false;
    if (!probe_input_desktop(&is_default) || !is_default || monitor_index < 0) return false;
    const auto monitors = list_monitors();
    return static_cast<std::size_t>(monitor_index) < monitors.size() &&
           monitors[static_cast<std::size_t>(monitor_index)].rect == expected;
}

std::optional<EncodedImage> render_thumbnail(HDC screen_dc, const ScreenRect& source, const ScreenRect& expected,
                                             int monitor_index, const std::function<bool()>& check) {
    try {
        const auto from = thumbnail_size(source);
        const auto size = thumbnail_size(expected);
        if (!from || !size || from->monitor_width != size->monitor_width ||
            from->monitor_height != size->monitor_height || screen_dc == nullptr || monitor_index < 0) {
            return std::nullopt;
        }
        const int tw = size->width, th = size->height;
        DibSurface surface;
        if (!surface.create(screen_dc, tw, th) || !surface.select()) return std::nullopt;
        if (SetStretchBltMode(surface.dc(), HALFTONE) == 0 || !SetBrushOrgEx(surface.dc(), 0, 0, nullptr)) {
            return std::nullopt;
        }
        if (!check()) return std::nullopt;
        if (!StretchBlt(surface.dc(), 0, 0, tw, th, screen_dc, source.left, source.top, from->monitor_width,
                        from->monitor_height, kCaptureRop) ||
            !GdiFlush() || !check()) {
            return std::nullopt;
        }
        if (frame_is_blank(surface.bits(), tw, th, tw * 4)) return std::nullopt;
        BgraImage image;
        image.width = tw;
        image.height = th;
        image.pixels.assign(surface.bits(), surface.bits() + static_cast<std::size_t>(tw) * th * 4);
        make_opaque(image.pixels.data(), image.pixels.size());
        auto bytes = encode_region(image, ImageRegion{0, 0, tw, th}, false, kThumbnailQuality);
        if (bytes.empty() || bytes.size() > kMaxThumbnailBytes || !check()) return std::nullopt;
        EncodedImage result;
        result.bytes = std::move(bytes);
        result.original_width = size->monitor_width;
        result.original_height = size->monitor_height;
        result.frame_width = tw;
        result.frame_height = th;
        result.monitor_index = monitor_index;
        result.monitor_rect = expected;
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<EncodedImage> monitor_thumbnail_jpeg(int monitor_index) {
    try {
        if (monitor_index < 0) return std::nullopt;
        bool is_default = false;
        if (!probe_input_desktop(&is_default) || !is_default) return std::nullopt;
        const auto monitors = list_monitors();
        if (static_cast<std::size_t>(monitor_index) >= monitors.size()) return std::nullopt;
        const ScreenRect rect = monitors[static_cast<std::size_t>(monitor_index)].rect;
        if (!thumbnail_size(rect)) return std::nullopt;
        WindowDc screen(nullptr);
        return render_thumbnail(screen.get(), rect, rect, monitor_index,
                                [&] { return monitor_unchanged(monitor_index, rect); });
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace qor
