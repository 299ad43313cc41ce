#include "screen/image_types.h"

#include <cstring>

namespace qor {

bool is_valid_bgra(const PixelView& image, int max_side, std::int64_t max_pixels) noexcept {
    if (image.width < 1 || image.height < 1 || image.width > max_side || image.height > max_side) return false;
    const std::int64_t pixels = std::int64_t{image.width} * image.height;
    if (pixels > max_pixels) return false;
    return image.pixels != nullptr && image.size == static_cast<std::size_t>(pixels) * 4;
}

bool region_fits(const ImageRegion& region, int width, int height) noexcept {
    if (region.x < 0 || region.y < 0 || region.width < 1 || region.height < 1) return false;
    if (region.x >= width || region.y >= height) return false;
    return std::int64_t{region.x} + region.width <= width && std::int64_t{region.y} + region.height <= height;
}

void make_opaque(std::uint8_t* pixels, std::size_t size) noexcept {
    for (std::size_t i = 3; i < size; i += 4) pixels[i] = 255;
}

void copy_mapped_rows(std::uint8_t* destination, const std::uint8_t* source, std::size_t row_bytes,
                      std::size_t pitch, std::size_t height) noexcept {
    if (pitch == row_bytes) {
        std::memcpy(destination, source, row_bytes * height);
        return;
    }
    for (std::size_t row = 0; row < height; ++row) {
        std::memcpy(destination + row * row_bytes, source + row * pitch, row_bytes);
    }
}

bool same_colour_pixels(const PixelView& a, const PixelView& b) noexcept {
    if (a.width != b.width || a.height != b.height || a.size != b.size) return false;
    if (a.size == 0) return true;
    if (std::memcmp(a.pixels, b.pixels, a.size) == 0) return true;
    for (std::size_t i = 0; i + 3 < a.size; i += 4) {
        if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) {
            return false;
        }
    }
    return true;
}

}  // namespace qor
