// The window snapshot file: an uncompressed 32-bit top-down bitmap with a
// 14-byte file header and a 40-byte info header, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

inline constexpr std::uint32_t snapshot_header_bytes = 54;
inline constexpr std::int32_t snapshot_max_side = 4096;

// The 54 header bytes for a width x height picture; nothing for a side
// outside 1..4096.
std::optional<std::array<std::uint8_t, snapshot_header_bytes>> snapshot_bitmap_header(std::int32_t width,
                                                                                    std::int32_t height);

struct SnapshotSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Reads a whole snapshot file back: the size when every header field holds
// the values the writer puts there and the length is 54 + width x height x 4.
std::optional<SnapshotSize> read_snapshot_bitmap(std::span<const std::uint8_t> file);
