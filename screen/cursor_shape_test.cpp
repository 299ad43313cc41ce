#include "screen/cursor_shape.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

CursorShape colour_shape(int w, int h, int hx, int hy, int x, int y) {
    CursorShape s;
    s.visible = true;
    s.color = true;
    s.width = w;
    s.height = h;
    s.hotspot_x = hx;
    s.hotspot_y = hy;
    s.x = x;
    s.y = y;
    s.mask.assign(cursor_mask_bytes(w, h, true), 0xFF);
    s.color_pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    return s;
}

TEST(CursorShape, MaskSizes) {
    EXPECT_EQ(cursor_mask_bytes(32, 32, false), 256u);  // AND and XOR masks
    EXPECT_EQ(cursor_mask_bytes(32, 32, true), 128u);
    EXPECT_EQ(cursor_mask_bytes(29, 29, true), 116u);
    EXPECT_EQ(cursor_mask_bytes(33, 1, true), 8u);
}

TEST(CursorShape, ValidFor) {
    EXPECT_TRUE(CursorShape{}.valid_for(1920, 1080));
    CursorShape stray;
    stray.x = 3;  // hidden but not all zero
    EXPECT_FALSE(stray.valid_for(1920, 1080));

    struct Case {
        const char* what;
        CursorShape shape;
        bool valid;
    };
    CursorShape mono = colour_shape(32, 32, 0, 0, 10, 10);
    mono.color = false;
    mono.color_pixels.clear();
    mono.mask.assign(256, 0);
    CursorShape short_mask = colour_shape(32, 32, 0, 0, 10, 10);
    short_mask.mask.pop_back();
    CursorShape mono_with_colour = mono;
    mono_with_colour.color_pixels.assign(4096, 0);
    const Case cases[] = {
        {"inside", colour_shape(32, 32, 0, 0, 100, 100), true},
        {"monochrome", mono, true},
        {"129 wide", colour_shape(129, 32, 0, 0, 100, 100), false},
        {"hot spot outside", colour_shape(32, 32, 32, 0, 100, 100), false},
        {"128 left, still overlapping", colour_shape(128, 1, 127, 0, -128, 5), false},
        {"just overlapping left edge", colour_shape(32, 32, 0, 0, -31, 5), true},
        {"ends at left edge", colour_shape(32, 32, 0, 0, -32, 5), false},
        {"starts at right edge", colour_shape(32, 32, 0, 0, 1920, 5), false},
        {"hot spot beyond right, image overlaps", colour_shape(64, 8, 63, 0, 1950, 5), true},
        {"more than 128 beyond bottom", colour_shape(128, 128, 0, 127, 5, 1080 + 129), false},
        {"short mask", short_mask, false},
        {"monochrome with colour", mono_with_colour, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shape.valid_for(1920, 1080), c.valid) << c.what;
    EXPECT_FALSE(colour_shape(32, 32, 0, 0, 1, 1).valid_for(0, 1080));
    EXPECT_FALSE(colour_shape(32, 32, 0, 0, 1, 1).valid_for(16385, 1080));
}

TEST(PointerPosition, PrefersGetCursorPosAndMapsIntoTheMonitor) {
    const ScreenRect left_monitor{-1280, 0, 0, 1024};
    PointerState s;
    EXPECT_FALSE(pointer_position_in_monitor(left_monitor, s));
    s.info_ok = true;
    s.info_x = -10;
    s.info_y = 20;
    EXPECT_EQ(pointer_position_in_monitor(left_monitor, s), (MonitorPoint{1270, 20}));
    s.pos_ok = true;
    s.pos_x = -1280;
    s.pos_y = 1023;
    EXPECT_EQ(pointer_position_in_monitor(left_monitor, s), (MonitorPoint{0, 1023}));
    s.pos_x = 0;  // right edge is outside
    EXPECT_FALSE(pointer_position_in_monitor(left_monitor, s));
    s.pos_x = -5;
    EXPECT_FALSE(pointer_position_in_monitor({0, 0, 16385, 10}, s));
    EXPECT_FALSE(pointer_position_in_monitor({0, 0, 0, 0}, s));
}

TEST(SyntheticPointer, CrosshairWithShadowAndClearCentre) {
    PointerState s;
    s.pos_ok = true;
    s.pos_x = 300;
    s.pos_y = 200;
    const CursorShape p = make_synthetic_pointer({100, 100, 1380, 900}, s);
    ASSERT_TRUE(p.visible);
    EXPECT_TRUE(p.color);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 100);
    EXPECT_EQ(p.width, 29);
    EXPECT_EQ(p.height, 29);
    EXPECT_EQ(p.hotspot_x, 14);
    EXPECT_EQ(p.hotspot_y, 14);
    ASSERT_EQ(p.mask.size(), 116u);
    ASSERT_EQ(p.color_pixels.size(), 3364u);
    EXPECT_TRUE(p.valid_for(1280, 800));

    auto pixel = [&](int c, int r) { return &p.color_pixels[(static_cast<std::size_t>(r) * 29 + c) * 4]; };
    auto mask_bit = [&](int c, int r) { return (p.mask[r * 4 + c / 8] >> (7 - c % 8)) & 1; };
    int light = 0, dark = 0;
    for (int r = 0; r < 29; ++r) {
        for (int c = 0; c < 29; ++c) {
            const std::uint8_t* px = pixel(c, r);
            const bool is_light = px[0] == 248 && px[1] == 244 && px[2] == 240 && px[3] == 255;
            const bool is_dark = px[0] == 52 && px[1] == 41 && px[2] == 32 && px[3] == 255;
            const bool transparent = px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0;
            ASSERT_TRUE(is_light || is_dark || transparent) << c << "," << r;
            EXPECT_EQ(mask_bit(c, r), transparent ? 1 : 0) << c << "," << r;
            light += is_light;
            dark += is_dark;
            // Nothing within 3 pixels of the hot spot.
            if ((c - 14) * (c - 14) + (r - 14) * (r - 14) <= 9) {
                EXPECT_TRUE(transparent) << c << "," << r;
            }
        }
    }
    EXPECT_EQ(light, 28);  // four arms of 7
    EXPECT_EQ(dark, 28);
    EXPECT_TRUE(pixel(14, 4)[0] == 248 && pixel(24, 14)[0] == 248);
    EXPECT_EQ(pixel(25, 15)[0], 52);  // shadow of the right arm's tip
    EXPECT_EQ(pixel(3, 14)[3], 0);    // beyond the arm
    // Padding bits of each row stay set.
    for (int r = 0; r < 29; ++r) EXPECT_EQ(p.mask[r * 4 + 3] & 0x07, 0x07);

    s.pos_x = 50;  // not on this monitor
    EXPECT_FALSE(make_synthetic_pointer({100, 100, 1380, 900}, s).visible);
}

TEST(CursorBitmapSize, ColourAndMonochrome) {
    EXPECT_EQ(cursor_bitmap_size({32, 64}, std::nullopt), (BitmapSize{32, 32}));
    EXPECT_FALSE(cursor_bitmap_size({32, 63}, std::nullopt));
    EXPECT_EQ(cursor_bitmap_size({48, 48}, BitmapSize{48, 48}), (BitmapSize{48, 48}));
    EXPECT_FALSE(cursor_bitmap_size({48, 48}, BitmapSize{48, 47}));
    EXPECT_EQ(cursor_bitmap_size({256, 256}, BitmapSize{256, 256}), (BitmapSize{256, 256}));
    EXPECT_FALSE(cursor_bitmap_size({1025, 2}, std::nullopt));
    EXPECT_EQ(cursor_bitmap_size({1, 2048}, std::nullopt), (BitmapSize{1, 1024}));
    EXPECT_FALSE(cursor_bitmap_size({1, 2050}, std::nullopt));
    EXPECT_FALSE(cursor_bitmap_size({1024, 2048}, BitmapSize{1024, 2048}));
    EXPECT_FALSE(cursor_bitmap_size({0, 2}, std::nullopt));
}

TEST(CursorIconPlacement, OverlapAndShowingOnly) {
    const ScreenRect m{-800, 0, 0, 600};
    EXPECT_EQ(cursor_icon_placement(kCursorShowing, -700, 50, m, 10, 5, {32, 32}), (MonitorPoint{90, 45}));
    EXPECT_FALSE(cursor_icon_placement(0, -700, 50, m, 10, 5, {32, 32}));
    EXPECT_FALSE(cursor_icon_placement(2, -700, 50, m, 10, 5, {32, 32}));
    EXPECT_EQ(cursor_icon_placement(kCursorShowing, -831, 0, m, 0, 0, {32, 32}), (MonitorPoint{-31, 0}));
    EXPECT_FALSE(cursor_icon_placement(kCursorShowing, -832, 0, m, 0, 0, {32, 32}));
    EXPECT_FALSE(cursor_icon_placement(kCursorShowing, 0, 0, m, 0, 0, {32, 32}));
    EXPECT_EQ(cursor_icon_placement(kCursorShowing, 5, 10, m, 10, 10, {32, 32}), (MonitorPoint{795, 0}));
}

}  // namespace
}  // namespace qor
