#include "screen/cursor_win.h"

#include <optional>

#include "foundation/unique_handle.h"
#include "screen/desktop_win.h"
#include "screen/rect_win.h"

namespace qor {
namespace {

inline void destroy_cursor(HCURSOR cursor) noexcept { ::DestroyCursor(cursor); }
using UniqueCursor = UniqueHandle<HCURSOR, destroy_cursor>;

// Real cursors are read up to this size for drawing; the shape sent beside
// raw frames is limited to kMaxCursorSide.
constexpr int kMaxDrawnCursorSide = 1024;
constexpr int kMaxCursorOffset = 16384 + kMaxCursorSide;

// The cursor copy and its icon-info bitmaps, released together.
struct CursorBitmaps {
    UniqueCursor copy;
    UniqueBitmap mask;
    UniqueBitmap colour;  // empty for monochrome cursors
    int hotspot_x = 0;
    int hotspot_y = 0;
    BitmapSize size;
};

bool whole_bitmap(HBITMAP bitmap, BITMAP& info) {
    return GetObjectW(bitmap, sizeof(BITMAP), &info) == static_cast<int>(sizeof(BITMAP));
}

std::optional<CursorBitmaps> read_cursor_bitmaps(const CURSORINFO& info) {
    if (info.cbSize != sizeof(CURSORINFO) || info.flags != CURSOR_SHOWING || info.hCursor == nullptr) {
        return std::nullopt;
    }
    CursorBitmaps bitmaps;
    bitmaps.copy.reset(static_cast<HCURSOR>(CopyImage(info.hCursor, IMAGE_CURSOR, 0, 0, LR_DEFAULTCOLOR)));
    if (!bitmaps.copy) return std::nullopt;
    ICONINFO icon{};
    if (!GetIconInfo(bitmaps.copy.get(), &icon)) return std::nullopt;
    bitmaps.mask.reset(icon.hbmMask);
    if (icon.hbmColor != icon.hbmMask) bitmaps.colour.reset(icon.hbmColor);
    if (icon.fIcon || !bitmaps.mask) return std::nullopt;

    BITMAP mask{};
    if (!whole_bitmap(bitmaps.mask.get(), mask) || mask.bmPlanes != 1 || mask.bmBitsPixel != 1) return std::nullopt;
    std::optional<BitmapSize> colour_size;
    if (bitmaps.colour) {
        BITMAP colour{};
        if (!whole_bitmap(bitmaps.colour.get(), colour)) return std::nullopt;
        colour_size = BitmapSize{static_cast<int>(colour.bmWidth), static_cast<int>(colour.bmHeight)};
    }
    const auto size = cursor_bitmap_size({static_cast<int>(mask.bmWidth), static_cast<int>(mask.bmHeight)}, colour_size);
    if (!size || size->width > kMaxDrawnCursorSide || size->height > kMaxDrawnCursorSide) return std::nullopt;
    bitmaps.size = *size;
    bitmaps.hotspot_x = static_cast<int>(icon.xHotspot);
    bitmaps.hotspot_y = static_cast<int>(icon.yHotspot);
    return bitmaps;
}

bool hotspot_inside(const CursorBitmaps& b) noexcept {
    return b.hotspot_x >= 0 && b.hotspot_x < b.size.width && b.hotspot_y >= 0 && b.hotspot_y < b.size.height;
}

// The normal desktop of a local session, as the raw-frame cursor needs it.
bool on_local_default_desktop() {
    bool is_default = false;
    return probe_input_desktop(&is_default) && is_default && !is_remote_session();
}

struct StandardArrow {
    HCURSOR cursor = nullptr;
    int hotspot_x = 0;
    int hotspot_y = 0;
};

// Loaded once for the process; the shared system cursor is never destroyed.
const StandardArrow& standard_arrow() {
    static const StandardArrow arrow = [] {
        StandardArrow a;
        const HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);
        if (cursor == nullptr) return a;
        ICONINFO icon{};
        if (!GetIconInfo(cursor, &icon)) return a;
        UniqueBitmap mask(icon.hbmMask);
        UniqueBitmap colour(icon.hbmColor != icon.hbmMask ? icon.hbmColor : nullptr);
        a.cursor = cursor;
        a.hotspot_x = static_cast<int>(icon.xHotspot);
        a.hotspot_y = static_cast<int>(icon.yHotspot);
        return a;
    }();
    return arrow;
}

}  // namespace

PointerState pointer_state_of(bool info_ok, const CURSORINFO& info, bool pos_ok, POINT pos) noexcept {
    PointerState state;
    state.info_ok = info_ok;
    if (info_ok) {
        state.flags = info.flags;
        state.info_x = info.ptScreenPos.x;
        state.info_y = info.ptScreenPos.y;
    }
    state.pos_ok = pos_ok;
    if (pos_ok) {
        state.pos_x = pos.x;
        state.pos_y = pos.y;
    }
    return state;
}

PointerState read_pointer_state(bool with_cursor_pos) {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    const bool info_ok = GetCursorInfo(&info) != FALSE;
    POINT pos{};
    const bool pos_ok = with_cursor_pos && GetCursorPos(&pos) != FALSE;
    return pointer_state_of(info_ok, info, pos_ok, pos);
}

CursorShape read_cursor_shape(HDC screen_dc, RECT monitor_rect, const CURSORINFO& info) {
    auto bitmaps = read_cursor_bitmaps(info);
    if (!bitmaps || bitmaps->size.width > kMaxCursorSide || bitmaps->size.height > kMaxCursorSide ||
        !hotspot_inside(*bitmaps)) {
        return {};
    }
    const std::int64_t x = std::int64_t{info.ptScreenPos.x} - monitor_rect.left;
    const std::int64_t y = std::int64_t{info.ptScreenPos.y} - monitor_rect.top;
    if (x < -kMaxCursorSide || x > kMaxCursorOffset || y < -kMaxCursorSide || y > kMaxCursorOffset) return {};

    const int width = bitmaps->size.width, height = bitmaps->size.height;
    const bool colour = static_cast<bool>(bitmaps->colour);
    const int mask_lines = colour ? height : height * 2;

    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } mask_info{};
    mask_info.header.biSize = sizeof(BITMAPINFOHEADER);
    mask_info.header.biWidth = width;
    mask_info.header.biHeight = -mask_lines;
    mask_info.header.biPlanes = 1;
    mask_info.header.biBitCount = 1;
    mask_info.header.biCompression = BI_RGB;
    mask_info.header.biClrUsed = 2;
    mask_info.colours[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};

    CursorShape shape;
    shape.mask.resize(cursor_mask_bytes(width, height, colour));
    if (GetDIBits(screen_dc, bitmaps->mask.get(), 0, static_cast<UINT>(mask_lines), shape.mask.data(),
                  reinterpret_cast<BITMAPINFO*>(&mask_info), DIB_RGB_COLORS) != mask_lines) {
        return {};
    }
    if (colour) {
        BITMAPINFO colour_info{};
        colour_info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        colour_info.bmiHeader.biWidth = width;
        colour_info.bmiHeader.biHeight = -height;
        colour_info.bmiHeader.biPlanes = 1;
        colour_info.bmiHeader.biBitCount = 32;
        colour_info.bmiHeader.biCompression = BI_RGB;
        shape.color_pixels.resize(static_cast<std::size_t>(width) * height * 4);
        if (GetDIBits(screen_dc, bitmaps->colour.get(), 0, static_cast<UINT>(height), shape.color_pixels.data(),
                      &colour_info, DIB_RGB_COLORS) != height) {
            return {};
        }
    }
    shape.visible = true;
    shape.color = colour;
    shape.x = static_cast<int>(x);
    shape.y = static_cast<int>(y);
    shape.width = width;
    shape.height = height;
    shape.hotspot_x = bitmaps->hotspot_x;
    shape.hotspot_y = bitmaps->hotspot_y;
    const ScreenRect monitor = to_screen_rect(monitor_rect);
    if (monitor.width() > 16384 || monitor.height() > 16384 ||
        !shape.valid_for(static_cast<int>(monitor.width()), static_cast<int>(monitor.height()))) {
        return {};
    }
    return shape;
}

CursorShape sample_cursor(HDC screen_dc, RECT monitor_rect) {
    if (screen_dc == nullptr || !on_local_default_desktop()) return {};
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    const bool info_ok = GetCursorInfo(&info) != FALSE;
    CursorShape shape = info_ok ? read_cursor_shape(screen_dc, monitor_rect, info) : CursorShape{};
    if (!shape.visible && info_ok && info.flags == CURSOR_SHOWING) {
        // Showing, but its shape cannot be read (too large, unreadable kind):
        // the operator still sees where it is.
        POINT pos{};
        const bool pos_ok = GetCursorPos(&pos) != FALSE;
        if (!input_desktop_is_normal()) return {};
        shape = make_synthetic_pointer(to_screen_rect(monitor_rect), pointer_state_of(info_ok, info, pos_ok, pos));
    }
    if (!on_local_default_desktop()) return {};
    return shape;
}

bool draw_cursor_icon(HDC memory_dc, RECT monitor_rect, const CURSORINFO& info) {
    auto bitmaps = read_cursor_bitmaps(info);
    if (!bitmaps) return false;
    const auto at = cursor_icon_placement(info.flags, info.ptScreenPos.x, info.ptScreenPos.y,
                                          to_screen_rect(monitor_rect), bitmaps->hotspot_x, bitmaps->hotspot_y,
                                          bitmaps->size);
    if (!at) return false;
    return DrawIconEx(memory_dc, at->x, at->y, bitmaps->copy.get(), 0, 0, 0, nullptr, DI_NORMAL) != FALSE;
}

bool draw_standard_arrow(HDC dc, RECT clip, int x, int y) {
    if (dc == nullptr || !PtInRect(&clip, POINT{x, y})) return false;
    const StandardArrow& arrow = standard_arrow();
    if (arrow.cursor == nullptr) return false;
    const int saved = SaveDC(dc);
    if (saved == 0) return false;
    const int region = IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    bool drawn = false;
    if (region != NULLREGION && region != ERROR) {
        drawn = DrawIconEx(dc, x - arrow.hotspot_x, y - arrow.hotspot_y, arrow.cursor, 0, 0, 0, nullptr, DI_NORMAL) !=
                FALSE;
    }
    RestoreDC(dc, saved);
    return drawn;
}

bool draw_arrow_at_pointer(HDC memory_dc, RECT monitor_rect, const PointerState& state) {
    const ScreenRect monitor = to_screen_rect(monitor_rect);
    const auto at = pointer_position_in_monitor(monitor, state);
    if (!at) return false;
    const RECT clip{0, 0, static_cast<LONG>(monitor.width()), static_cast<LONG>(monitor.height())};
    return draw_standard_arrow(memory_dc, clip, at->x, at->y);
}

}  // namespace qor
