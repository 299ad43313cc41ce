// Picture records shared by capture, the encoders and the frame planners.
// Portable on purpose: the planners and their tests build without Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor {

// A rectangle in virtual-desktop coordinates, laid out like RECT
// (left, top, right, bottom). Monitors left of or above the primary have
// negative coordinates.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    std::int64_t width() const noexcept { return std::int64_t{right} - left; }
    std::int64_t height() const noexcept { return std::int64_t{bottom} - top; }
    bool empty() const noexcept { return right <= left || bottom <= top; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// BGRA, top-down rows of exactly width*4 bytes.
struct BgraImage {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// A complete JPEG or PNG file and what it shows.
struct EncodedImage {
    std::vector<std::uint8_t> bytes;
    int original_width = 0;
    int original_height = 0;
    int frame_width = 0;
    int frame_height = 0;
    int monitor_index = -1;
    ScreenRect monitor_rect;
};

// A part of an image, in pixels of that image.
struct ImageRegion {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageRegion&, const ImageRegion&) = default;
};

// Read-only view of any record that starts with pixels, width and height
// (BgraImage, CapturedFrame), so the encoders take either.
struct PixelView {
    const std::uint8_t* pixels = nullptr;
    std::size_t size = 0;
    int width = 0;
    int height = 0;

    PixelView() = default;
    template <class Image>
    PixelView(const Image& image) noexcept  // NOLINT(google-explicit-constructor)
        : pixels(image.pixels.data()), size(image.pixels.size()), width(image.width), height(image.height) {}
};

// Limits of a raw frame: 8192 per side and 8294400 pixels (3840x2160).
inline constexpr int kMaxFrameSide = 8192;
inline constexpr std::int64_t kMaxFramePixels = 8294400;

// width and height 1..max_side, at most max_pixels, and exactly
// width*height*4 bytes.
bool is_valid_bgra(const PixelView& image, int max_side = kMaxFrameSide,
                   std::int64_t max_pixels = kMaxFramePixels) noexcept;

// The region lies inside a width x height image and is not empty.
bool region_fits(const ImageRegion& region, int width, int height) noexcept;

// Sets every fourth byte (alpha of BGRA) to 255.
void make_opaque(std::uint8_t* pixels, std::size_t size) noexcept;

// Copies height rows of row_bytes each, source rows pitch bytes apart, into a
// tightly packed destination.
void copy_mapped_rows(std::uint8_t* destination, const std::uint8_t* source, std::size_t row_bytes,
                      std::size_t pitch, std::size_t height) noexcept;

// Same size and the same blue, green and red bytes in every pixel; alpha is
// ignored.
bool same_colour_pixels(const PixelView& a, const PixelView& b) noexcept;

}  // namespace qor
