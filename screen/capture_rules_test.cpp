#include "screen/capture_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "screen/captured_frame.h"

namespace qor {
namespace {

std::vector<std::uint8_t> black(int w, int h) { return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0); }

void light(std::vector<std::uint8_t>& px, int w, int x, int y, int channel, std::uint8_t value) {
    px[(static_cast<std::size_t>(y) * w + x) * 4 + channel] = value;
}

TEST(FrameIsBlank, RefusesWhatItCannotJudge) {
    std::vector<std::uint8_t> px(64 * 4, 200);
    EXPECT_TRUE(frame_is_blank(nullptr, 8, 8, 32));
    EXPECT_TRUE(frame_is_blank(px.data(), 0, 8, 32));
    EXPECT_TRUE(frame_is_blank(px.data(), 8, -1, 32));
    EXPECT_TRUE(frame_is_blank(px.data(), 8, 8, 0));
    EXPECT_TRUE(frame_is_blank(px.data(), 8, 8, 31));  // stride below width*4
    EXPECT_TRUE(frame_is_blank(px.data(), 16385, 1, 16385 * 4));
    EXPECT_TRUE(frame_is_blank(px.data(), 16384, 16384, 16384 * 4));  // 1 GiB: above 256 MiB
    EXPECT_FALSE(frame_is_blank(px.data(), 8, 8, 32));
}

TEST(FrameIsBlank, LitShareThreshold) {
    // 1000x1000: step 4, 250x250 = 62500 samples; 125 lit is exactly 0.2 %.
    const int w = 1000, h = 1000;
    auto px = black(w, h);
    int lit = 0;
    for (int y = 0; y < h && lit < 124; y += 4) {
        for (int x = 0; x < w && lit < 124; x += 4, ++lit) light(px, w, x, y, 1, 9);
    }
    EXPECT_TRUE(frame_is_blank(px.data(), w, h, w * 4));
    light(px, w, 996, 996, 2, 200);  // the 125th sample
    EXPECT_FALSE(frame_is_blank(px.data(), w, h, w * 4));
}

TEST(FrameIsBlank, OnlyColourBytesAboveEightCount) {
    const int w = 10, h = 10;  // step 1: every pixel sampled
    auto px = black(w, h);
    for (int i = 0; i < w * h; ++i) {
        px[i * 4 + 3] = 255;  // alpha is ignored
        px[i * 4 + 0] = 8;    // 8 is not above 8
    }
    EXPECT_TRUE(frame_is_blank(px.data(), w, h, w * 4));
    light(px, w, 5, 5, 0, 9);
    EXPECT_FALSE(frame_is_blank(px.data(), w, h, w * 4));  // 1 of 100 lit
}

TEST(FrameIsBlank, SamplesOnlyTheGridAndHonoursStride) {
    // 1920x1080: step 4; a lit pixel off the grid is not seen.
    const int w = 1920, h = 1080, stride = w * 4 + 64;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0);
    for (int y = 1; y < h; y += 4) {
        for (int x = 1; x < w; x += 4) px[static_cast<std::size_t>(y) * stride + x * 4 + 2] = 255;
    }
    EXPECT_TRUE(frame_is_blank(px.data(), w, h, stride));
    for (int y = 0; y < h; y += 4) px[static_cast<std::size_t>(y) * stride + 2] = 255;  // column 0
    EXPECT_FALSE(frame_is_blank(px.data(), w, h, stride));  // 270 of 129600 samples
}

TEST(ClarityCaptureSize, ScalesBySideAndArea) {
    struct Case {
        int w, h, max_w, max_h, out_w, out_h;
    };
    const Case cases[] = {
        {5120, 2880, 8192, 8192, 3840, 2160},  // area factor exactly 0.75
        {3840, 2160, 8192, 8192, 3840, 2160},  // unscaled
        {1920, 1080, 1280, 720, 1280, 720},
        {2560, 1440, 1280, 720, 1280, 720},
        {3840, 2160, 1280, 720, 1280, 720},
        {1366, 768, 1280, 720, 1280, 719},     // floored
        {1280, 1024, 1280, 720, 900, 720},
        {16384, 1, 8192, 8192, 8192, 1},
        {1, 16384, 8192, 8192, 1, 8192},
        {1920, 1080, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const auto size = plan_clarity_capture({0, 0, c.w, c.h}, c.max_w, c.max_h);
        EXPECT_EQ(size.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(size.height, c.out_h) << c.w << "x" << c.h;
        EXPECT_EQ(size.monitor_width, c.w);
        EXPECT_EQ(size.scaled(), c.w != c.out_w || c.h != c.out_h);
    }
}

TEST(ClarityCaptureSize, RefusesUnsupportedMonitors) {
    const ScreenRect bad[] = {{0, 0, 0, 1080}, {10, 0, 5, 100}, {0, 0, 16385, 100}, {-20000, 0, 0, 100}};
    for (const ScreenRect& r : bad) {
        try {
            plan_clarity_capture(r, 8192, 8192);
            ADD_FAILURE() << r.left << "," << r.right;
        } catch (const DesktopCaptureError& e) {
            EXPECT_STREQ(e.what(), "지원하지 않는 모니터 크기입니다.");
        }
    }
    // Negative coordinates are fine.
    EXPECT_EQ(plan_clarity_capture({-1920, -200, 0, 880}, 8192, 8192).width, 1920);
    EXPECT_TRUE(clarity_limits_valid(1, 8192));
    EXPECT_FALSE(clarity_limits_valid(0, 720));
    EXPECT_FALSE(clarity_limits_valid(8193, 720));
}

TEST(ClassicCapture, RequestAndMonitorLimits) {
    EXPECT_TRUE(classic_request_valid(3840, 2160, 0.5f));
    EXPECT_FALSE(classic_request_valid(3841, 2160, 0.5f));
    EXPECT_FALSE(classic_request_valid(1920, 0, 0.5f));
    EXPECT_FALSE(classic_request_valid(1920, 1080, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(classic_request_valid(1920, 1080, std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(classic_request_valid(1920, 1080, -3.0f));  // clamped by the encoder
    EXPECT_TRUE(classic_monitor_size_valid(8192, 8192));    // exactly 256 MiB
    EXPECT_FALSE(classic_monitor_size_valid(8192, 8193));
    EXPECT_FALSE(classic_monitor_size_valid(16385, 1));
    EXPECT_FALSE(classic_monitor_size_valid(0, 1));
}

TEST(ClassicCapture, OutputRoundsHalfAwayFromZero) {
    EXPECT_EQ(classic_output_size(1920, 1080, 1920, 1080), (OutputSize{1920, 1080}));
    EXPECT_EQ(classic_output_size(1366, 768, 1280, 720), (OutputSize{1280, 720}));  // 719.6 rounds up
    EXPECT_EQ(classic_output_size(5120, 2880, 3840, 2160), (OutputSize{3840, 2160}));  // no area limit
    EXPECT_EQ(classic_output_size(3, 1, 1, 1), (OutputSize{1, 1}));
    EXPECT_EQ(classic_output_size(4, 3, 2, 2), (OutputSize{2, 2}));  // 1.5 rounds to 2
    EXPECT_EQ(classic_output_size(1000, 1, 10, 10), (OutputSize{10, 1}));  // 0.01 floors at 1
}

TEST(ThumbnailSize, FitsInto160By90) {
    struct Case {
        int w, h, tw, th;
    };
    const Case cases[] = {{1920, 1080, 160, 90}, {1280, 1024, 112, 90}, {3840, 1080, 160, 45},
                          {100, 50, 100, 50},    {1, 16384, 1, 90},     {16384, 1, 160, 1},
                          {1024, 768, 120, 90},  {800, 600, 120, 90}};
    for (const Case& c : cases) {
        const auto size = thumbnail_size({-c.w, 0, 0, c.h});
        ASSERT_TRUE(size) << c.w << "x" << c.h;
        EXPECT_EQ(*size, (ThumbnailSize{c.tw, c.th, c.w, c.h})) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(thumbnail_size({0, 0, 0, 10}));
    EXPECT_FALSE(thumbnail_size({0, 0, 16385, 10}));
}

TEST(ImageHelpers, ValidityRegionsAndComparison) {
    BgraImage img;
    img.width = 4;
    img.height = 2;
    img.pixels.assign(32, 7);
    EXPECT_TRUE(is_valid_bgra(img));
    img.pixels.pop_back();
    EXPECT_FALSE(is_valid_bgra(img));
    img.pixels.push_back(7);

    EXPECT_TRUE(region_fits({0, 0, 4, 2}, 4, 2));
    EXPECT_TRUE(region_fits({3, 1, 1, 1}, 4, 2));
    EXPECT_FALSE(region_fits({1, 0, 4, 2}, 4, 2));  // one beyond the width
    EXPECT_FALSE(region_fits({0, 0, 0, 1}, 4, 2));
    EXPECT_FALSE(region_fits({-1, 0, 1, 1}, 4, 2));
    EXPECT_FALSE(region_fits({4, 0, 1, 1}, 4, 2));

    BgraImage other = img;
    other.pixels[3] = 0;  // alpha only
    EXPECT_TRUE(same_colour_pixels(img, other));
    other.pixels[6] = 8;  // red of the second pixel
    EXPECT_FALSE(same_colour_pixels(img, other));

    make_opaque(other.pixels.data(), other.pixels.size());
    for (std::size_t i = 3; i < other.pixels.size(); i += 4) EXPECT_EQ(other.pixels[i], 255);

    const std::uint8_t rows[] = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};
    std::uint8_t packed[8] = {};
    copy_mapped_rows(packed, rows, 4, 6, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(packed, packed + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace qor
