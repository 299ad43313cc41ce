/*
 * Checks the BGRA to NV12 conversion against a second, deliberately plain implementation and
 * against hand-worked values. Small builders make solid or random pixel buffers, view_of wraps
 * them for bgra_to_nv12, and reference_nv12 computes what the result must be. The random frames
 * also go through the scalar entry point, so both paths have to agree with the reference byte for
 * byte. Further tests pin the rounding of the chroma average, the shapes that must be refused and
 * the call status a conversion leaves behind.
 */
#include "screen/nv12_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace qor::video210 {
namespace {

struct Bgra {
    std::uint8_t b, g, r, a;
};

std::vector<std::uint8_t> solid(int width, int height, Bgra c) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = c.b;
        pixels[i + 1] = c.g;
        pixels[i + 2] = c.r;
        pixels[i + 3] = c.a;
    }
    return pixels;
}

// The view only borrows the vector's storage, so the vector must outlive each use of the view and
// must not be resized meanwhile.
BgraView view_of(const std::vector<std::uint8_t>& pixels, int width, int height) {
    return BgraView{width, height, pixels.data(), pixels.size()};
}

// The formula as written: a full luma pass, then a chroma pass, all in plain
// int arithmetic with the limits applied.
std::vector<std::uint8_t> reference_nv12(const std::vector<std::uint8_t>& px, int width, int height) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3 / 2, 0);
    // Widens each byte to int so the negative chroma weights work in signed arithmetic. Channel 0
    // is blue, 1 green and 2 red.
    auto at = [&](int x, int y, int channel) { return int{px[(static_cast<std::size_t>(y) * width + x) * 4 + channel]}; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 =
            // 235. Luma therefore runs from 16 to 235.
            int v = ((66 * at(x, y, 2) + 129 * at(x, y, 1) + 25 * at(x, y, 0) + 128) >> 8) + 16;
            if (v > 255) v = 255;
            out[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
        }
    }
    const std::size_t base = static_cast<std::size_t>(width) * height;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            int sum[3];
            // Reads one pixel to the right and one row below, so width and height must both be
            // even. An odd size would index past the row or the buffer.
            for (int c = 0; c < 3; ++c) sum[c] = at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c);
            const int b = (sum[0] + 2) / 4, g = (sum[1] + 2) / 4, r = (sum[2] + 2) / 4;
            // The shift rounds negative values down, where a division would round towards zero.
            // Pure red gives (-9690 + 128) >> 8 = -38 and U = 90; dividing by 256 would give -37
            // and 91.
            int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
            int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            u = u < 0 ? 0 : (u > 255 ? 255 : u);
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            // A chroma row serves two luma rows and is also width bytes long, with U and V
            // interleaved. The even x of the block is therefore already the byte offset of its U,
            // and V follows at x + 1.
            out[base + static_cast<std::size_t>(y / 2) * width + x] = static_cast<std::uint8_t>(u);
            out[base + static_cast<std::size_t>(y / 2) * width + x + 1] = static_cast<std::uint8_t>(v);
        }
    }
    return out;
}

// A fixed seed makes mt19937 yield the same bytes on each run, so a failure can be reproduced. The
// alpha bytes are random as well.
std::vector<std::uint8_t> random_pixels(int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng());
    return pixels;
}

TEST(Nv12Convert, SolidColoursGiveTheKnownValues) {
    struct Case {
        const char* name;
        Bgra colour;
        int y, u, v;
    };
    const Case cases[] = {
        {"black", {0, 0, 0, 255}, 16, 128, 128},    {"white", {255, 255, 255, 255}, 235, 128, 128},
        {"red", {0, 0, 255, 255}, 82, 90, 240},     {"green", {0, 255, 0, 255}, 144, 54, 34},
        {"blue", {255, 0, 0, 255}, 41, 240, 110},
    };
    for (const Case& c : cases) {
        const auto pixels = solid(64, 4, c.colour);
        const auto nv12 = bgra_to_nv12(view_of(pixels, 64, 4));
        ASSERT_EQ(nv12.size(), 64u * 4 * 3 / 2) << c.name;
        // 64 * 4 = 256 luma bytes come first; the remaining 128 bytes are 64 U and V pairs.
        for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(nv12[i], c.y) << c.name << " luma " << i;
        for (std::size_t i = 256; i < nv12.size(); i += 2) {
            ASSERT_EQ(nv12[i], c.u) << c.name << " U at " << i;
            ASSERT_EQ(nv12[i + 1], c.v) << c.name << " V at " << i;
        }
    }
}

TEST(Nv12Convert, AlphaHasNoEffect) {
    auto a = random_pixels(96, 50, 7);
    auto b = a;
    std::mt19937 rng(99);
    // Starts at byte 3 and steps by 4, so only alpha differs between the two buffers.
    for (std::size_t i = 3; i < b.size(); i += 4) b[i] = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(bgra_to_nv12(view_of(a, 96, 50)), bgra_to_nv12(view_of(b, 96, 50)));
}

TEST(Nv12Convert, BlockAverageRoundsHalvesUp) {
    // One black and three white pixels: (765 + 2) / 4 = 191 for each channel,
    // so the pair is the grey of 191. With red alone the sums differ per
    // channel: R = 191, G = B = 0.
    struct Case {
        Bgra other;
        int u, v;
    };
    // For the red case the averaged red of 191 gives U = ((-7258 + 128) >> 8) + 128 = 100 and V =
    // ((21392 + 128) >> 8) + 128 = 212.
    const Case cases[] = {{{255, 255, 255, 255}, 128, 128}, {{0, 0, 255, 255}, 100, 212}};
    for (const Case& c : cases) {
        auto pixels = solid(2, 2, c.other);
        pixels[0] = pixels[1] = pixels[2] = 0;
        const auto nv12 = bgra_to_nv12(view_of(pixels, 2, 2));
        ASSERT_EQ(nv12.size(), 6u);
        // In a 2x2 frame four luma bytes come first, so the only U is at index 4 and the only V at
        // index 5.
        EXPECT_EQ(nv12[4], c.u);
        EXPECT_EQ(nv12[5], c.v);
    }
    // Blue sums of 5 and 6 average to 1 and 2 (6 / 4 sits on a half and
    // rounds up), which the U formula tells apart: 128 and 129.
    for (const auto& [sum, u] : {std::pair{5, 128}, std::pair{6, 129}}) {
        std::vector<std::uint8_t> block(16, 0);
        // Bytes 0 and 4 are the blue of the first two pixels, so the block's blue sum is (sum - 1)
        // + 1. An average of 1 gives U = (240 >> 8) + 128 = 128, and 2 gives (352 >> 8) + 128 =
        // 129.
        block[0] = static_cast<std::uint8_t>(sum - 1);
        block[4] = 1;
        EXPECT_EQ(bgra_to_nv12(view_of(block, 2, 2))[4], u) << "blue sum " << sum;
    }
}

TEST(Nv12Convert, LayoutOf48x48) {
    const auto pixels = random_pixels(48, 48, 3);
    const auto nv12 = bgra_to_nv12(view_of(pixels, 48, 48));
    EXPECT_EQ(nv12.size(), 3456u);  // 2304 luma + 1152 chroma
    EXPECT_EQ(nv12, reference_nv12(pixels, 48, 48));
}

TEST(Nv12Convert, RandomFramesMatchTheFormula) {
    // Widths around the 16- and 32-pixel vector steps exercise every tail.
    const std::pair<int, int> sizes[] = {{2, 2},   {14, 2},  {16, 2},  {18, 4},   {30, 6},   {32, 2},
                                         {34, 8},  {48, 48}, {50, 48}, {62, 10},  {66, 66},  {98, 52},
                                         {640, 2}, {1366, 8}, {1920, 1080}};
    std::uint32_t seed = 1;
    for (const auto& [w, h] : sizes) {
        const auto pixels = random_pixels(w, h, seed++);
        const auto expected = reference_nv12(pixels, w, h);
        EXPECT_EQ(bgra_to_nv12(view_of(pixels, w, h)), expected) << w << "x" << h << " " << nv12_conversion_path();
        // The filler makes a byte the scalar path fails to write show up as a mismatch, unless the
        // expected value happens to be 0xAB too.
        std::vector<std::uint8_t> scalar(expected.size(), 0xAB);
        convert_bgra_to_nv12_scalar(pixels.data(), w, h, scalar.data());
        EXPECT_EQ(scalar, expected) << w << "x" << h << " scalar";
    }
}

TEST(Nv12Convert, EveryColourOfUniformBlocks) {
    // All 2^24 colours, one 256x256 frame per red value (green by row, blue
    // by column, each pixel doubled so every 2x2 block is one colour).
    constexpr int kSide = 512;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 4);
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(kSide) * kSide * 3 / 2);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kSide + x) * 4];
            p[0] = static_cast<std::uint8_t>(x / 2);
            p[1] = static_cast<std::uint8_t>(y / 2);
            p[3] = 255;
        }
    }
    for (int r = 0; r < 256; ++r) {
        // Blue, green and alpha stay in place between rounds; only the red byte of each pixel is
        // rewritten before the next conversion.
        for (std::size_t i = 2; i < pixels.size(); i += 4) pixels[i] = static_cast<std::uint8_t>(r);
        convert_bgra_to_nv12(pixels.data(), kSide, kSide, nv12.data());
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
                const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
                // The block for (g, b) has its top left pixel at column 2b, row 2g, and its chroma
                // pair in chroma row g at byte 2b. For g = 1, b = 3 that is luma index 1030 and
                // chroma index 262144 + 512 + 6 = 262662.
                const std::size_t luma = static_cast<std::size_t>(2 * g) * kSide + 2 * b;
                const std::size_t chroma = static_cast<std::size_t>(kSide) * kSide + static_cast<std::size_t>(g) * kSide + 2 * b;
                if (nv12[luma] != y || nv12[luma + 1] != y || nv12[luma + kSide] != y || nv12[chroma] != u ||
                    nv12[chroma + 1] != v) {
                    FAIL() << "colour r=" << r << " g=" << g << " b=" << b;
                }
            }
        }
    }
}

TEST(Nv12Convert, RefusesShapesItCannotRead) {
    const auto pixels = random_pixels(50, 48, 5);
    // The odd shapes state a size that matches their own dimensions and stays inside the 9600-byte
    // buffer, so the odd side alone must cause the refusal. The third entry is one pixel short,
    // and the last has a null pointer with a correct size.
    const BgraView bad[] = {
        {49, 48, pixels.data(), 49u * 48 * 4},  // odd width
        {50, 47, pixels.data(), 50u * 47 * 4},  // odd height
        {50, 48, pixels.data(), pixels.size() - 4},
        {0, 48, pixels.data(), 0},
        {-2, 48, pixels.data(), pixels.size()},
        {50, 48, nullptr, pixels.size()},
    };
    for (const BgraView& v : bad) {
        EXPECT_THROW(bgra_to_nv12(v), std::invalid_argument) << v.width << "x" << v.height << " " << v.size;
    }
}

TEST(Nv12Convert, RecordsTheConversionStep) {
    CallStatus status;
    // Starts from a stale failure, so the checks below prove that a conversion sets the step and
    // clears the old error rather than finding defaults.
    status.step = step::checking;
    status.hresult = kFail;
    status.failed = true;
    {
        CallStatusScope scope(status);
        const auto pixels = solid(48, 48, {1, 2, 3, 4});
        bgra_to_nv12(view_of(pixels, 48, 48));
    }
    EXPECT_EQ(status.step, step::convert);
    EXPECT_EQ(status.hresult, 0);
    EXPECT_FALSE(status.failed);
    // Leaving the inner block ends the scope, which must detach the status from the current call
    // again.
    EXPECT_EQ(current_call_status, nullptr);
}

}  // namespace
}  // namespace qor::video210
