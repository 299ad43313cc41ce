// JPEG and PNG through the Windows Imaging Component: the classic capture's
// encoding step, the region encoders of the raw-frame paths, Fant scaling
// and the one decoder. Each call makes its own factory; the calling thread
// must have COM initialised.
#pragma once

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/unique_handle.h"
#include "screen/image_types.h"

namespace qor {

using Microsoft::WRL::ComPtr;

// Throw std::runtime_error "Windows 이미지 처리기를 시작하지 못했습니다." and
// "화면 처리기를 시작하지 못했습니다." respectively.
ComPtr<IWICImagingFactory> create_wic_factory();
ComPtr<IWICImagingFactory> create_screen_wic_factory();

// perf208 and thumbnails: images up to 1920x1080, quality clamped to
// 0.1..1.0, results up to 8556544 bytes.
std::vector<std::uint8_t> encode_region(const PixelView& image, const ImageRegion& region, bool png, float quality);
std::vector<std::uint8_t> encode_fast_jpeg(const PixelView& image, float quality);
std::vector<std::uint8_t> encode_fast_region_png(const PixelView& image, const ImageRegion& region);

// clarity210: images up to 8192 per side and 8294400 pixels, quality clamped
// to 0.15..1.0, results up to 35651584 bytes.
std::vector<std::uint8_t> encode_frame_region(const PixelView& image, const ImageRegion& region, bool png,
                                              float quality);
std::vector<std::uint8_t> encode_frame_jpeg(const PixelView& image, float quality);
std::vector<std::uint8_t> encode_frame_region_png(const PixelView& image, const ImageRegion& region);

// A WIC bitmap over a copy of a valid frame image (32bppBGRA). Throws
// "화면 이미지 크기를 확인해 주세요." or "화면 원본을 만들지 못했습니다.".
ComPtr<IWICBitmap> wrap_frame_bitmap(IWICImagingFactory* factory, const PixelView& image);

// The source as tightly packed BGRA with alpha 255; empty on any failure.
std::optional<BgraImage> convert_to_bgra(IWICImagingFactory* factory, IWICBitmapSource* source, int width,
                                         int height);

// Fant-scaled copy; empty for bad sizes or a failed scaler.
std::optional<BgraImage> scale_frame(const PixelView& image, int width, int height);

// The classic capture's encoding step over the captured bitmap source:
// quality clamped to 0.1..1.0, results up to 64 MiB, its own texts.
std::vector<std::uint8_t> encode_capture_source(IWICImagingFactory* factory, IWICBitmapSource* source, int width,
                                                int height, bool png, float quality);

// A top-down 32-bit DIB section of a JPEG, PNG or other picture up to
// 3840x2160 (input at most 5 MiB); empty with width and height 0 on failure.
// Throws only when the factory cannot be made.
UniqueBitmap decode_image_bitmap(const std::uint8_t* bytes, std::size_t size, int& width, int& height);

}  // namespace qor
