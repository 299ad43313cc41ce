#include "ui/window_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesWhatWindowsRefuses) {
    struct Case {
        std::int32_t a, b, c, expected;
    };
    const std::vector<Case> cases = {
        {10, 144, 96, 15},   {920, 144, 96, 1380}, {5, 1, 2, 3},  {-5, 1, 2, -3}, {-3, 3, 2, -5},
        {7, -1, 2, -4},      {7, 1, -2, -4},       {1, 1, 0, -1}, {std::numeric_limits<std::int32_t>::max(), 2, 1, -1},
        {12, 768, 96, 96},
    };
    for (const Case& c : cases) EXPECT_EQ(mul_div(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

bool fits(const WindowFit& f, std::int32_t work_w, std::int32_t work_h) {
    return work_w >= f.width + 24 && work_h >= f.height + 24;
}

TEST(FitWindowDpi, KeepsTheHighestDpiThatFitsWithItsMargin) {
    constexpr std::int32_t frame_w = 16, frame_h = 39;
    // A full-HD work area keeps 96 DPI and the layout's own size.
    EXPECT_EQ(fit_window_dpi(96, 1920, 1040, frame_w, frame_h), (WindowFit{96, frame_w + 920, frame_h + 684}));

    // 1366 x 728 at 144 DPI: lowered until the window and 24 pixels fit.
    const WindowFit laptop = fit_window_dpi(144, 1366, 728, frame_w, frame_h);
    EXPECT_LT(laptop.dpi, 144);
    EXPECT_TRUE(fits(laptop, 1366, 728));
    EXPECT_FALSE(fits(fit_window_dpi(laptop.dpi + 1, 100000, 100000, frame_w, frame_h), 1366, 728));
    EXPECT_EQ(laptop.height, frame_h + (684 * laptop.dpi + 48) / 96);

    // Nothing fits, not even DPI 1: the smallest window still comes out.
    EXPECT_EQ(fit_window_dpi(96, 20, 20, frame_w, frame_h), (WindowFit{1, frame_w + 10, frame_h + 7}));
    // A DPI below 1 is tried as 1.
    EXPECT_EQ(fit_window_dpi(0, 1920, 1040, 0, 0), (WindowFit{1, 10, 7}));
}

TEST(HeaderLayout, ScalesEachValue) {
    const HeaderLayout at96 = header_layout(96);
    EXPECT_EQ(at96.icon, (PixelRect{28, 18, 64, 54}));
    EXPECT_EQ(at96.title, (PixelRect{74, 18, 634, 54}));
    const HeaderLayout at144 = header_layout(144);
    EXPECT_EQ(at144.icon, (PixelRect{42, 27, 96, 81}));
    EXPECT_EQ(at144.title, (PixelRect{111, 27, 951, 81}));
}

TEST(IndicatorLayout, BarSitsNearTheTopCentreOfTheWorkArea) {
    const IndicatorLayout l = indicator_layout({0, 0, 1920, 1040}, 96);
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(l.dpi, 96);
    EXPECT_EQ(l.window, (PixelRect{759, 16, 1161, 62}));
    // 90 x 30, 12 pixels from the right edge of the 400 x 44 client area.
    EXPECT_EQ(l.button, (PixelRect{298, 7, 388, 37}));
    EXPECT_EQ(l.text, (PixelRect{31, 0, 286, 44}));

    // A second monitor to the right with its own taskbar on top.
    const IndicatorLayout right = indicator_layout({1920, 40, 3200, 1024}, 96);
    EXPECT_EQ(right.window, (PixelRect{1920 + 439, 56, 1920 + 439 + 402, 102}));
}

TEST(IndicatorLayout, FollowsTheDpiAndLowersItWhenTheBarDoesNotFit) {
    struct Case {
        PixelRect work;
        std::int32_t dpi;
        std::int32_t expected_dpi;
        std::int32_t width, height;
    };
    const std::vector<Case> cases = {
        {{0, 0, 2880, 1560}, 144, 144, 603, 69},
        {{0, 0, 3840, 2080}, 192, 192, 804, 92},
        {{0, 0, 300, 700}, 96, 71, 297, 34},   // 300 * 96 / 402 = 71
        {{0, 0, 1000, 30}, 96, 62, 260, 30},   // 30 * 96 / 46 = 62
        {{0, 0, 8000, 5000}, 5000, 960, 4020, 460},  // at most 960
        {{0, 0, 1920, 1040}, 5000, 458, 1918, 219},  // then as much as the width allows
        {{0, 0, 1920, 1040}, 0, 1, 4, 1},
    };
    for (const Case& c : cases) {
        const IndicatorLayout l = indicator_layout(c.work, c.dpi);
        ASSERT_TRUE(l.valid);
        EXPECT_EQ(l.dpi, c.expected_dpi) << c.dpi;
        EXPECT_EQ(l.window.width(), c.width) << c.dpi;
        EXPECT_EQ(l.window.height(), c.height) << c.dpi;
        // Everything stays inside the work area and the client area.
        EXPECT_GE(l.window.left, c.work.left);
        EXPECT_LE(l.window.right, c.work.right);
        EXPECT_GE(l.window.top, c.work.top);
        EXPECT_LE(l.window.bottom, c.work.bottom);
        const std::int32_t cw = std::max(l.window.width() - 2, 1), ch = std::max(l.window.height() - 2, 1);
        EXPECT_GE(l.button.left, 0);
        EXPECT_LE(l.button.right, cw);
        EXPECT_LE(l.button.bottom, ch);
        // The text never runs under the button.
        EXPECT_LE(l.text.right, l.button.left) << c.dpi;
    }
}

TEST(IndicatorLayout, RefusesEmptyAndOversizedAreas) {
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    for (const PixelRect& work : {PixelRect{0, 0, 0, 100}, PixelRect{0, 0, 100, 0}, PixelRect{100, 0, 0, 100},
                                  PixelRect{0, 100, 100, 50}, PixelRect{min, 0, max, 100}}) {
        const IndicatorLayout l = indicator_layout(work, 96);
        EXPECT_FALSE(l.valid);
        EXPECT_EQ(l.dpi, 96);
        EXPECT_EQ(l.window, PixelRect{});
    }
}

TEST(EndPromptPosition, CentresOnTheAreaAndKeepsItsMargin) {
    struct Case {
        PixelRect area;
        std::int64_t w, h;
        std::int32_t dpi;
        std::optional<PixelRect> expected;
    };
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1040}, 400, 200, 96, PixelRect{760, 420, 1160, 620}},
        // The shared monitor on the right, not the primary one.
        {{1920, 0, 3200, 1024}, 400, 200, 96, PixelRect{2360, 412, 2760, 612}},
        // Smaller than the dialog: centred without the margin, from the edge.
        {{0, 0, 300, 150}, 400, 200, 96, PixelRect{0, 0, 400, 200}},
        {{0, 0, 410, 1000}, 400, 200, 96, PixelRect{5, 400, 405, 600}},
        {{0, 0, 1000, 1000}, 990, 100, 10, PixelRect{5, 450, 995, 550}},
        {{0, 0, 0, 100}, 400, 200, 96, std::nullopt},
        {{0, 0, 100, 100}, 0, 200, 96, std::nullopt},
        {{0, 0, 100, 100}, 400, 32769, 96, std::nullopt},
        {{max - 10, 0, max, 100}, 400, 50, 96, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(end_prompt_position(c.area, c.w, c.h, c.dpi), c.expected) << c.area.left << " " << c.w;
    }
}

}  // namespace
