// Cursor reading and drawing with cursors made here, into memory bitmaps:
// no particular picture on the screen is needed.
#include "screen/cursor_win.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/unique_handle.h"
#include "screen/gdi_surface_win.h"

namespace qor {
namespace {

inline void destroy_cursor(HCURSOR c) noexcept { DestroyCursor(c); }
using OwnedCursor = UniqueHandle<HCURSOR, destroy_cursor>;

// A colour cursor of side x side: an opaque red square of half the side in
// the top-left corner, the rest transparent.
OwnedCursor colour_cursor(int side, int hot_x, int hot_y) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = side;
    bi.bmiHeader.biHeight = -side;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    UniqueBitmap colour(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    auto* px = static_cast<std::uint32_t*>(bits);
    std::vector<std::uint8_t> and_bits(static_cast<std::size_t>((side + 15) / 16) * 2 * side, 0xFF);
    const int row_bytes = (side + 15) / 16 * 2;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool drawn = x < side / 2 && y < side / 2;
            px[y * side + x] = drawn ? 0xFFFF0000u : 0;
            if (drawn) and_bits[y * row_bytes + x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    UniqueBitmap mask(CreateBitmap(side, side, 1, 1, and_bits.data()));
    ICONINFO info{};
    info.fIcon = FALSE;
    info.xHotspot = static_cast<DWORD>(hot_x);
    info.yHotspot = static_cast<DWORD>(hot_y);
    info.hbmMask = mask.get();
    info.hbmColor = colour.get();
    return OwnedCursor(reinterpret_cast<HCURSOR>(CreateIconIndirect(&info)));
}

OwnedCursor monochrome_cursor() {
    std::vector<std::uint8_t> and_plane(128, 0xFF), xor_plane(128, 0x00);
    for (int y = 0; y < 16; ++y) and_plane[y * 4] = 0x00;  // an 8x16 black bar at the left
    return OwnedCursor(CreateCursor(GetModuleHandleW(nullptr), 1, 2, 32, 32, and_plane.data(), xor_plane.data()));
}

CURSORINFO showing(HCURSOR cursor, int x, int y) {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    info.flags = CURSOR_SHOWING;
    info.hCursor = cursor;
    info.ptScreenPos = POINT{x, y};
    return info;
}

TEST(CursorRead, ColourAndMonochromeShapes) {
    WindowDc screen(nullptr);
    const RECT monitor{-800, 0, 0, 600};
    auto colour = colour_cursor(32, 4, 6);
    ASSERT_TRUE(colour);
    const CursorShape c = read_cursor_shape(screen.get(), monitor, showing(colour.get(), -700, 50));
    ASSERT_TRUE(c.visible);
    EXPECT_TRUE(c.color);
    EXPECT_EQ(c.x, 100);
    EXPECT_EQ(c.y, 50);
    EXPECT_EQ(c.width, 32);
    EXPECT_EQ(c.hotspot_x, 4);
    EXPECT_EQ(c.hotspot_y, 6);
    EXPECT_EQ(c.mask.size(), 128u);
    EXPECT_EQ(c.color_pixels.size(), 4096u);
    // Top-left pixel: drawn red, mask bit clear; bottom-right: transparent.
    EXPECT_EQ(c.color_pixels[2], 0xFF);
    EXPECT_EQ(c.mask[0] & 0x80, 0);
    EXPECT_EQ(c.mask[31 * 4 + 3] & 0x01, 0x01);

    auto mono = monochrome_cursor();
    ASSERT_TRUE(mono);
    const CursorShape m = read_cursor_shape(screen.get(), monitor, showing(mono.get(), -700, 50));
    ASSERT_TRUE(m.visible);
    EXPECT_FALSE(m.color);
    EXPECT_EQ(m.mask.size(), 256u);  // AND then XOR mask
    EXPECT_TRUE(m.color_pixels.empty());
    EXPECT_EQ(m.mask[0], 0x00);
    EXPECT_EQ(m.mask[16 * 4], 0xFF);
}

TEST(CursorRead, HiddenForLargeOffMonitorOrNotShowing) {
    WindowDc screen(nullptr);
    const RECT monitor{0, 0, 1280, 800};
    auto big = colour_cursor(256, 10, 10);
    ASSERT_TRUE(big);
    EXPECT_FALSE(read_cursor_shape(screen.get(), monitor, showing(big.get(), 100, 100)).visible);

    auto small = colour_cursor(32, 0, 0);
    // Just beside the monitor: within 128 pixels but not overlapping.
    EXPECT_FALSE(read_cursor_shape(screen.get(), monitor, showing(small.get(), 1280, 100)).visible);
    // Left of the monitor, hot spot outside, image overlapping.
    const CursorShape edge = read_cursor_shape(screen.get(), monitor, showing(small.get(), -20, 100));
    EXPECT_TRUE(edge.visible);
    EXPECT_EQ(edge.x, -20);
    EXPECT_FALSE(read_cursor_shape(screen.get(), monitor, showing(small.get(), -200, 100)).visible);

    CURSORINFO hidden = showing(small.get(), 100, 100);
    hidden.flags = 0;
    EXPECT_FALSE(read_cursor_shape(screen.get(), monitor, hidden).visible);
    CURSORINFO wrong_size = showing(small.get(), 100, 100);
    wrong_size.cbSize = 20;
    EXPECT_FALSE(read_cursor_shape(screen.get(), monitor, wrong_size).visible);
}

// Counts pixels that differ from the fill colour.
int changed_pixels(const DibSurface& s, int w, int h, RECT* box) {
    int changed = 0;
    *box = RECT{w, h, -1, -1};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = s.bits() + (static_cast<std::size_t>(y) * w + x) * 4;
            if (p[0] != 0x40 || p[1] != 0x80 || p[2] != 0xC0) {
                ++changed;
                box->left = std::min<LONG>(box->left, x);
                box->top = std::min<LONG>(box->top, y);
                box->right = std::max<LONG>(box->right, x);
                box->bottom = std::max<LONG>(box->bottom, y);
            }
        }
    }
    return changed;
}

void fill(const DibSurface& s, int w, int h) {
    for (int i = 0; i < w * h; ++i) {
        std::uint8_t* p = s.bits() + static_cast<std::size_t>(i) * 4;
        p[0] = 0x40;
        p[1] = 0x80;
        p[2] = 0xC0;
        p[3] = 0;
    }
}

TEST(CursorDraw, RealCursorCopyAndStandardArrowLandAtThePointer) {
    WindowDc screen(nullptr);
    const int w = 200, h = 150;
    DibSurface surface;
    ASSERT_TRUE(surface.create(screen.get(), w, h) && surface.select());
    const RECT monitor{1000, 0, 1200, 150};
    auto colour = colour_cursor(32, 4, 6);
    RECT box;

    fill(surface, w, h);
    ASSERT_TRUE(draw_cursor_icon(surface.dc(), monitor, showing(colour.get(), 1050, 40)));
    GdiFlush();
    EXPECT_EQ(changed_pixels(surface, w, h, &box), 16 * 16);  // the red quarter
    EXPECT_EQ(box.left, 50 - 4);
    EXPECT_EQ(box.top, 40 - 6);
    EXPECT_FALSE(draw_cursor_icon(surface.dc(), monitor, showing(colour.get(), 900, 40)));  // off the monitor

    fill(surface, w, h);
    ASSERT_TRUE(draw_standard_arrow(surface.dc(), RECT{0, 0, w, h}, 120, 70));
    GdiFlush();
    EXPECT_GT(changed_pixels(surface, w, h, &box), 20);
    EXPECT_GE(box.left, 120 - 32);
    EXPECT_LE(box.right, 120 + 32);
    EXPECT_GE(box.top, 70 - 32);
    EXPECT_LE(box.bottom, 70 + 32);

    // Clipped: the part beyond the clip stays untouched.
    fill(surface, w, h);
    ASSERT_TRUE(draw_standard_arrow(surface.dc(), RECT{0, 0, 125, 75}, 120, 70));
    GdiFlush();
    changed_pixels(surface, w, h, &box);
    EXPECT_LT(box.right, 125);
    EXPECT_LT(box.bottom, 75);
    EXPECT_FALSE(draw_standard_arrow(surface.dc(), RECT{0, 0, 100, 100}, 100, 50));  // outside the clip
    EXPECT_FALSE(draw_standard_arrow(nullptr, RECT{0, 0, 100, 100}, 10, 10));

    // The arrow at the sampled pointer, GetCursorPos first.
    fill(surface, w, h);
    PointerState state;
    state.info_ok = true;
    state.info_x = 1190;
    state.info_y = 140;
    state.pos_ok = true;
    state.pos_x = 1010;
    state.pos_y = 10;
    ASSERT_TRUE(draw_arrow_at_pointer(surface.dc(), monitor, state));
    GdiFlush();
    changed_pixels(surface, w, h, &box);
    EXPECT_LE(box.left, 10 + 2);
    EXPECT_LE(box.top, 10 + 2);
    state.pos_x = 999;
    EXPECT_FALSE(draw_arrow_at_pointer(surface.dc(), monitor, state));
}

}  // namespace
}  // namespace qor
