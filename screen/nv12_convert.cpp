#include "screen/nv12_convert.h"

#include <stdexcept>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define VLN_NV12_X86 1
#endif

namespace qor::video210 {
namespace {

// Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16, at most 255 (never above 235).
inline std::uint8_t luma_of(int b, int g, int r) noexcept {
    const int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    return static_cast<std::uint8_t>(y > 255 ? 255 : y);
}

inline std::uint8_t clamp_byte(int v) noexcept {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void luma_row_scalar(const std::uint8_t* src, std::uint8_t* dst, int x, int width) noexcept {
    for (; x < width; ++x) {
        const std::uint8_t* p = src + 4 * static_cast<std::size_t>(x);
        dst[x] = luma_of(p[0], p[1], p[2]);
    }
}

// x even; writes the (U, V) pairs of the blocks from x on.
void chroma_row_scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* dst, int x,
                       int width) noexcept {
    for (; x < width; x += 2) {
        const std::uint8_t* a = top + 4 * static_cast<std::size_t>(x);
        const std::uint8_t* c = bottom + 4 * static_cast<std::size_t>(x);
        const int b = (a[0] + a[4] + c[0] + c[4] + 2) / 4;
        const int g = (a[1] + a[5] + c[1] + c[5] + 2) / 4;
        const int r = (a[2] + a[6] + c[2] + c[6] + 2) / 4;
        dst[x] = clamp_byte(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        dst[x + 1] = clamp_byte(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
}

#if VLN_NV12_X86

// The vector paths compute the same integers as the scalar formulas:
// - luma: 129 does not fit a signed byte coefficient, so G is taken twice
//   (B,G,G,R with 25,103,26,66). Each pmaddubsw pair stays below 32768, the
//   wrapping horizontal add gives the exact unsigned sum (at most 56228 with
//   the rounding term), and a logical shift divides it.
// - chroma: same-channel bytes of neighbouring pixels are paired and summed
//   exactly in 16 bits, top and bottom rows added, (s + 2) >> 2 averaged;
//   the averages repacked as B,G,R,A bytes feed signed coefficients whose
//   sums stay within +-28688, so an arithmetic shift matches ">> 8".

__attribute__((target("ssse3"))) int luma_row_ssse3(const std::uint8_t* src, std::uint8_t* dst, int x,
                                                      int width) noexcept {
    const __m128i shuffle = _mm_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14);
    const __m128i coef = _mm_setr_epi8(25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66);
    const __m128i round = _mm_set1_epi16(128);
    const __m128i offset = _mm_set1_epi8(16);
    for (; x + 16 <= width; x += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(src + 4 * static_cast<std::size_t>(x));
        const __m128i m0 = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(p + 0), shuffle), coef);
        const __m128i m1 = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(p + 1), shuffle), coef);
        const __m128i m2 = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(p + 2), shuffle), coef);
        const __m128i m3 = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(p + 3), shuffle), coef);
        const __m128i s0 = _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(m0, m1), round), 8);
        const __m128i s1 = _mm_srli_epi16(_mm_add_epi16(_mm_hadd_epi16(m2, m3), round), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_add_epi8(_mm_packus_epi16(s0, s1), offset));
    }
    return x;
}

__attribute__((target("ssse3"))) int chroma_row_ssse3(const std::uint8_t* top, const std::uint8_t* bottom,
                                                        std::uint8_t* dst, int x, int width) noexcept {
    const __m128i pair = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i ucoef = _mm_setr_epi8(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
    const __m128i vcoef = _mm_setr_epi8(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
    const __m128i round = _mm_set1_epi16(128);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (; x + 16 <= width; x += 16) {
        const auto* t = reinterpret_cast<const __m128i*>(top + 4 * static_cast<std::size_t>(x));
        const auto* b = reinterpret_cast<const __m128i*>(bottom + 4 * static_cast<std::size_t>(x));
        __m128i avg[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i st = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(t + k), pair), ones);
            const __m128i sb = _mm_maddubs_epi16(_mm_shuffle_epi8(_mm_loadu_si128(b + k), pair), ones);
            avg[k] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(st, sb), two), 2);
        }
        const __m128i blocks0 = _mm_packus_epi16(avg[0], avg[1]);
        const __m128i blocks1 = _mm_packus_epi16(avg[2], avg[3]);
        __m128i uv0 = _mm_hadd_epi16(_mm_maddubs_epi16(blocks0, ucoef), _mm_maddubs_epi16(blocks0, vcoef));
        __m128i uv1 = _mm_hadd_epi16(_mm_maddubs_epi16(blocks1, ucoef), _mm_maddubs_epi16(blocks1, vcoef));
        uv0 = _mm_srai_epi16(_mm_add_epi16(uv0, round), 8);
        uv1 = _mm_srai_epi16(_mm_add_epi16(uv1, round), 8);
        const __m128i interleaved = _mm_shuffle_epi8(_mm_packs_epi16(uv0, uv1), pair);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_xor_si128(interleaved, bias));
    }
    return x;
}

// The same steps on 256-bit registers. The byte operations work per 128-bit
// lane, so the packed results come out with 4-byte groups in lane order;
// one permutation puts them back in pixel order.
__attribute__((target("avx2"))) int luma_row_avx2(const std::uint8_t* src, std::uint8_t* dst, int x,
                                                    int width) noexcept {
    const __m256i shuffle = _mm256_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14, 0, 1, 1, 2, 4, 5,
                                             5, 6, 8, 9, 9, 10, 12, 13, 13, 14);
    const __m256i coef = _mm256_setr_epi8(25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25,
                                          103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66);
    const __m256i round = _mm256_set1_epi16(128);
    const __m256i offset = _mm256_set1_epi8(16);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; x + 32 <= width; x += 32) {
        const auto* p = reinterpret_cast<const __m256i*>(src + 4 * static_cast<std::size_t>(x));
        const __m256i m0 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 0), shuffle), coef);
        const __m256i m1 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 1), shuffle), coef);
        const __m256i m2 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 2), shuffle), coef);
        const __m256i m3 = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 3), shuffle), coef);
        const __m256i s0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m0, m1), round), 8);
        const __m256i s1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(m2, m3), round), 8);
        const __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(s0, s1), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_add_epi8(y, offset));
    }
    return x;
}

__attribute__((target("avx2"))) int chroma_row_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                      std::uint8_t* dst, int x, int width) noexcept {
    const __m256i pair = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3,
                                          7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i ucoef = _mm256_setr_epi8(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0,
                                           112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
    const __m256i vcoef = _mm256_setr_epi8(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0,
                                           -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
    const __m256i round = _mm256_set1_epi16(128);
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; x + 32 <= width; x += 32) {
        const auto* t = reinterpret_cast<const __m256i*>(top + 4 * static_cast<std::size_t>(x));
        const auto* b = reinterpret_cast<const __m256i*>(bottom + 4 * static_cast<std::size_t>(x));
        __m256i avg[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i st = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(t + k), pair), ones);
            const __m256i sb = _mm256_maddubs_epi16(_mm256_shuffle_epi8(_mm256_loadu_si256(b + k), pair), ones);
            avg[k] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(st, sb), two), 2);
        }
        const __m256i blocks0 = _mm256_packus_epi16(avg[0], avg[1]);
        const __m256i blocks1 = _mm256_packus_epi16(avg[2], avg[3]);
        __m256i uv0 =
            _mm256_hadd_epi16(_mm256_maddubs_epi16(blocks0, ucoef), _mm256_maddubs_epi16(blocks0, vcoef));
        __m256i uv1 =
            _mm256_hadd_epi16(_mm256_maddubs_epi16(blocks1, ucoef), _mm256_maddubs_epi16(blocks1, vcoef));
        uv0 = _mm256_srai_epi16(_mm256_add_epi16(uv0, round), 8);
        uv1 = _mm256_srai_epi16(_mm256_add_epi16(uv1, round), 8);
        const __m256i interleaved = _mm256_shuffle_epi8(_mm256_packs_epi16(uv0, uv1), pair);
        const __m256i ordered = _mm256_permutevar8x32_epi32(interleaved, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_xor_si256(ordered, bias));
    }
    return x;
}

enum class Path { scalar, ssse3, avx2 };

Path detect_path() noexcept {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Path::avx2;
    if (__builtin_cpu_supports("ssse3")) return Path::ssse3;
    return Path::scalar;
}

Path active_path() noexcept {
    static const Path path = detect_path();
    return path;
}

#endif  // VLN_NV12_X86

template <bool Vector>
void convert(const std::uint8_t* bgra, int width, int height, std::uint8_t* nv12) noexcept {
    const std::size_t stride = 4 * static_cast<std::size_t>(width);
    std::uint8_t* luma = nv12;
    std::uint8_t* chroma = nv12 + static_cast<std::size_t>(width) * height;
#if VLN_NV12_X86
    const Path path = Vector ? active_path() : Path::scalar;
#endif
    // Row pairs: the two luma rows and their chroma row are written while the
    // source rows are still in the cache. The bytes are the same as a luma
    // pass followed by a chroma pass.
    for (int j = 0; j < height / 2; ++j) {
        const std::uint8_t* top = bgra + 2 * static_cast<std::size_t>(j) * stride;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* y0 = luma + 2 * static_cast<std::size_t>(j) * width;
        std::uint8_t* y1 = y0 + width;
        std::uint8_t* uv = chroma + static_cast<std::size_t>(j) * width;
        int x0 = 0, x1 = 0, xc = 0;
#if VLN_NV12_X86
        if (path == Path::avx2) {
            x0 = luma_row_avx2(top, y0, 0, width);
            x1 = luma_row_avx2(bottom, y1, 0, width);
            xc = chroma_row_avx2(top, bottom, uv, 0, width);
        }
        if (path != Path::scalar) {
            x0 = luma_row_ssse3(top, y0, x0, width);
            x1 = luma_row_ssse3(bottom, y1, x1, width);
            xc = chroma_row_ssse3(top, bottom, uv, xc, width);
        }
#endif
        luma_row_scalar(top, y0, x0, width);
        luma_row_scalar(bottom, y1, x1, width);
        chroma_row_scalar(top, bottom, uv, xc, width);
    }
}

}  // namespace

void convert_bgra_to_nv12(const std::uint8_t* bgra, int width, int height, std::uint8_t* nv12) noexcept {
    convert<true>(bgra, width, height, nv12);
}

void convert_bgra_to_nv12_scalar(const std::uint8_t* bgra, int width, int height, std::uint8_t* nv12) noexcept {
    convert<false>(bgra, width, height, nv12);
}

const char* nv12_conversion_path() noexcept {
#if VLN_NV12_X86
    switch (active_path()) {
    case Path::avx2:
        return "avx2";
    case Path::ssse3:
        return "ssse3";
    case Path::scalar:
        break;
    }
#endif
    return "scalar";
}

void bgra_to_nv12(const BgraView& frame, std::vector<std::uint8_t>& nv12) {
    set_video_step(step::convert);
    // Reading past the caller's pixels is the one way this can go wrong, so
    // the shape is checked even though the encoder already did.
    if (frame.width <= 0 || frame.height <= 0 || frame.width % 2 != 0 || frame.height % 2 != 0 ||
        frame.pixels == nullptr ||
        frame.size != 4 * static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height)) {
        throw std::invalid_argument("Video NV12 source");
    }
    const std::size_t luma_bytes = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    nv12.resize(luma_bytes + luma_bytes / 2);
    convert_bgra_to_nv12(frame.pixels, frame.width, frame.height, nv12.data());
}

std::vector<std::uint8_t> bgra_to_nv12(const BgraView& frame) {
    std::vector<std::uint8_t> nv12;
    bgra_to_nv12(frame, nv12);
    return nv12;
}

}  // namespace qor::video210
