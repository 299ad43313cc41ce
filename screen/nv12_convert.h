// BGRA to NV12 for the H.264 encoders: BT.601 limited range in fixed point,
// one chroma pair per 2x2 block from the rounded average of its pixels. The
// media types announce the same matrix and range, so the formula is part of
// the picture the operator sees and must stay bit-exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "screen/video_types.h"

namespace qor::video210 {

// width*height*3/2 bytes: the luma plane, then height/2 rows of width/2
// (U, V) pairs. Records the conversion step in the current call status.
// Throws std::invalid_argument unless both sides are positive and even and
// the view holds exactly width*height*4 bytes.
std::vector<std::uint8_t> bgra_to_nv12(const BgraView& frame);

// The same into nv12, resized to fit; a buffer kept from frame to frame is
// allocated once (a fresh 3 MB allocation per frame costs more than the
// conversion on Windows, where each one maps new pages).
void bgra_to_nv12(const BgraView& frame, std::vector<std::uint8_t>& nv12);

// The conversion into a caller's buffer of width*height*3/2 bytes; the
// sizes are the caller's to check (both positive and even).
void convert_bgra_to_nv12(const std::uint8_t* bgra, int width, int height, std::uint8_t* nv12) noexcept;

// The same conversion with the vector paths turned off, for comparing the
// two in tests and benchmarks.
void convert_bgra_to_nv12_scalar(const std::uint8_t* bgra, int width, int height, std::uint8_t* nv12) noexcept;

// Which path convert_bgra_to_nv12 takes on this processor: "avx2",
// "ssse3" or "scalar".
const char* nv12_conversion_path() noexcept;

}  // namespace qor::video210
