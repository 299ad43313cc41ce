#include "screen/still_image_win.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "screen/image_types.h"

namespace qor {
namespace {

class ComScope {
public:
    ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() { CoUninitialize(); }
};

// A picture with edges, gradients and noise, so encoders have real work.
BgraImage test_picture(int w, int h, unsigned seed = 1) {
    BgraImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) ? 220 : 30);
            if ((x * 7 + y * 3) % 29 == 0) p[2] = static_cast<std::uint8_t>(rng());
            p[3] = 255;
        }
    }
    return img;
}

// Decodes through the product's own decoder into tightly packed BGRA.
BgraImage decode(const std::vector<std::uint8_t>& bytes) {
    int w = 0, h = 0;
    UniqueBitmap bitmap = decode_image_bitmap(bytes.data(), bytes.size(), w, h);
    BgraImage out;
    if (!bitmap) return out;
    DIBSECTION section{};
    if (GetObjectW(bitmap.get(), sizeof(section), &section) != sizeof(section)) return out;
    out.width = w;
    out.height = h;
    const auto* bits = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
    out.pixels.assign(bits, bits + static_cast<std::size_t>(w) * h * 4);
    return out;
}

BgraImage crop(const BgraImage& img, const ImageRegion& r) {
    BgraImage out;
    out.width = r.width;
    out.height = r.height;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const auto* row = &img.pixels[(static_cast<std::size_t>(y) * img.width + r.x) * 4];
        out.pixels.insert(out.pixels.end(), row, row + static_cast<std::size_t>(r.width) * 4);
    }
    return out;
}

double psnr(const BgraImage& a, const BgraImage& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c, ++n) {
            const double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
            sum += d * d;
        }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// The luma and chroma sampling factors of the first SOF0/SOF2 marker.
std::vector<int> jpeg_sampling(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return {};
        const int marker = jpeg[i + 1];
        const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
        if (marker == 0xC0 || marker == 0xC2) {
            const int components = jpeg[i + 9];
            std::vector<int> factors;
            for (int c = 0; c < components && i + 11 + c * 3 < jpeg.size(); ++c) factors.push_back(jpeg[i + 11 + c * 3]);
            return factors;
        }
        i += 2 + length;
    }
    return {};
}

template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(StillImages, PngRoundTripsExactlyForWholeImagesAndRegions) {
    ComScope com;
    const BgraImage img = test_picture(320, 200);
    for (const ImageRegion& r : {ImageRegion{0, 0, 320, 200}, ImageRegion{17, 9, 101, 77}, ImageRegion{319, 199, 1, 1}}) {
        const BgraImage expected = crop(img, r);
        const BgraImage fast = decode(encode_fast_region_png(img, r));
        EXPECT_EQ(fast.width, r.width);
        EXPECT_EQ(fast.pixels, expected.pixels) << "fast " << r.x << "," << r.y;
        const BgraImage frame = decode(encode_frame_region_png(img, r));
        EXPECT_EQ(frame.pixels, expected.pixels) << "frame " << r.x << "," << r.y;
    }
}

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(StillImages, JpegQualityIsClampedPerFamily) {
    ComScope com;
    const BgraImage img = test_picture(256, 144);
    const auto q10 = encode_fast_jpeg(img, 0.1f);
    EXPECT_EQ(encode_fast_jpeg(img, 0.05f), q10);
    EXPECT_EQ(encode_fast_jpeg(img, -4.0f), q10);
    EXPECT_EQ(encode_fast_jpeg(img, 1.7f), encode_fast_jpeg(img, 1.0f));
    const auto q15 = encode_frame_jpeg(img, 0.15f);
    EXPECT_EQ(encode_frame_jpeg(img, 0.05f), q15);
    EXPECT_EQ(encode_frame_jpeg(img, 0.1f), q15);
    EXPECT_EQ(error_of([&] { encode_fast_jpeg(img, std::numeric_limits<float>::quiet_NaN()); }),
              "고속 화면 이미지 크기를 확인해 주세요.");
    EXPECT_EQ(error_of([&] { encode_frame_jpeg(img, std::numeric_limits<float>::quiet_NaN()); }),
              "화면 압축 범위를 확인해 주세요.");
    EXPECT_GT(psnr(decode(q10), img), 20.0);
}

// Wine 8's JPEG encoder ignores both options (it always writes libjpeg's
// quality 75 with 4:2:0 chroma), so this holds only on Windows.
TEST(StillImages, JpegOptionsReachTheEncoder) {
    if (running_under_wine()) GTEST_SKIP() << "Wine's WIC JPEG encoder ignores ImageQuality and JpegYCrCbSubsampling";
    ComScope com;
    const BgraImage img = test_picture(256, 144);
    EXPECT_EQ(jpeg_sampling(encode_fast_jpeg(img, 0.5f)), (std::vector<int>{0x11, 0x11, 0x11}));  // 4:4:4
    EXPECT_GT(encode_frame_jpeg(img, 0.15f).size(), encode_fast_jpeg(img, 0.1f).size());
    double last = 0;
    for (float q : {0.1f, 0.5f, 0.86f, 1.0f}) {
        const double p = psnr(decode(encode_frame_jpeg(img, q)), img);
        EXPECT_GT(p, last) << q;
        last = p;
    }
    EXPECT_GT(last, 35.0);
}

TEST(StillImages, InputLimitsOfEachFamily) {
    ComScope com;
    BgraImage wide;
    wide.width = 1921;
    wide.height = 1080;
    wide.pixels.assign(std::size_t{1921} * 1080 * 4, 128);
    EXPECT_EQ(error_of([&] { encode_fast_jpeg(wide, 0.5f); }), "고속 화면 이미지 크기를 확인해 주세요.");
    EXPECT_FALSE(encode_frame_jpeg(wide, 0.5f).empty());

    const BgraImage img = test_picture(64, 48);
    EXPECT_EQ(error_of([&] { encode_region(img, {1, 0, 64, 48}, true, 1.0f); }), "고속 화면 이미지 크기를 확인해 주세요.");
    EXPECT_EQ(error_of([&] { encode_frame_region(img, {0, 1, 64, 48}, true, 1.0f); }), "화면 압축 범위를 확인해 주세요.");
    BgraImage short_pixels = img;
    short_pixels.pixels.pop_back();
    EXPECT_EQ(error_of([&] { encode_frame_jpeg(short_pixels, 0.5f); }), "화면 압축 범위를 확인해 주세요.");

    BgraImage uhd;
    uhd.width = 3840;
    uhd.height = 2160;
    uhd.pixels.assign(std::size_t{3840} * 2160 * 4, 200);
    EXPECT_FALSE(encode_frame_jpeg(uhd, 0.5f).empty());
    uhd.height = 2161;
    uhd.pixels.resize(std::size_t{3840} * 2161 * 4, 200);
    EXPECT_EQ(error_of([&] { encode_frame_jpeg(uhd, 0.5f); }), "화면 압축 범위를 확인해 주세요.");
}

TEST(StillImages, DecodeRefusesWhatItCannotShow) {
    ComScope com;
    int w = 7, h = 7;
    EXPECT_FALSE(decode_image_bitmap(nullptr, 0, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    std::vector<std::uint8_t> big(5242881, 0);
    EXPECT_FALSE(decode_image_bitmap(big.data(), big.size(), w, h));
    const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(decode_image_bitmap(junk.data(), junk.size(), w, h));
    const auto too_wide = encode_frame_region_png(test_picture(3841, 100), {0, 0, 3841, 100});
    EXPECT_FALSE(decode_image_bitmap(too_wide.data(), too_wide.size(), w, h));
    EXPECT_EQ(w, 0);
    const auto fits = encode_frame_region_png(test_picture(3840, 100), {0, 0, 3840, 100});
    EXPECT_TRUE(decode_image_bitmap(fits.data(), fits.size(), w, h));
    EXPECT_EQ(w, 3840);
    EXPECT_EQ(h, 100);
}

TEST(StillImages, FantScalingAndConversion) {
    ComScope com;
    // Each 2x2 block of one colour: halving keeps the block colours.
    BgraImage blocks = test_picture(64, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const auto* src = &blocks.pixels[((y / 2 * 2) * 64 + x / 2 * 2) * 4];
            auto* dst = &blocks.pixels[(y * 64 + x) * 4];
            for (int c = 0; c < 3; ++c) dst[c] = src[c];
            dst[3] = 0;  // comes back opaque
        }
    }
    const auto half = scale_frame(blocks, 32, 16);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            const auto* got = &half->pixels[(y * 32 + x) * 4];
            const auto* want = &blocks.pixels[(y * 2 * 64 + x * 2) * 4];
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1) << x << "," << y;
            EXPECT_EQ(got[3], 255);
        }
    }
    EXPECT_FALSE(scale_frame(blocks, 0, 16));
    EXPECT_FALSE(scale_frame(blocks, 8193, 1));
    EXPECT_FALSE(scale_frame(BgraImage{}, 32, 16));
}

}  // namespace
}  // namespace qor
