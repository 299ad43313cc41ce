#include "selftest/snapshot_bitmap.h"

#include <cstring>

namespace {

void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool valid_side(std::int32_t v) { return v >= 1 && v <= snapshot_max_side; }

}  // namespace

std::optional<std::array<std::uint8_t, snapshot_header_bytes>> snapshot_bitmap_header(std::int32_t width,
                                                                                    std::int32_t height) {
    if (!valid_side(width) || !valid_side(height)) return std::nullopt;
    // 4096 x 4096 x 4 = 64 MiB: the sizes stay far inside 32 bits.
    const std::uint32_t pixel_bytes = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 4;
    std::array<std::uint8_t, snapshot_header_bytes> h{};
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], snapshot_header_bytes + pixel_bytes);
    put32(&h[10], snapshot_header_bytes);
    put32(&h[14], 40);
    put32(&h[18], static_cast<std::uint32_t>(width));
    put32(&h[22], static_cast<std::uint32_t>(-height));  // negative: rows run top to bottom
    put16(&h[26], 1);
    put16(&h[28], 32);
    put32(&h[30], 0);  // BI_RGB
    put32(&h[34], pixel_bytes);
    return h;
}

std::optional<SnapshotSize> read_snapshot_bitmap(std::span<const std::uint8_t> file) {
    if (file.size() < snapshot_header_bytes) return std::nullopt;
    const std::uint8_t* h = file.data();
    const auto width = static_cast<std::int32_t>(get32(&h[18]));
    const auto top_down_height = static_cast<std::int32_t>(get32(&h[22]));
    if (top_down_height >= 0 || top_down_height < -snapshot_max_side) return std::nullopt;
    const std::int32_t height = -top_down_height;
    const std::optional<std::array<std::uint8_t, snapshot_header_bytes>> expected = snapshot_bitmap_header(width, height);
    if (!expected || std::memcmp(expected->data(), h, snapshot_header_bytes) != 0) return std::nullopt;
    if (file.size() != get32(&h[2])) return std::nullopt;
    return SnapshotSize{width, height};
}
