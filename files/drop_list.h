// The list of paths in a shell drop (the DROPFILES block behind an HDROP),
// read without the shell so that its limits are ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qor::direct::files {

inline constexpr std::size_t min_drop_block = 24;
inline constexpr std::size_t max_drop_block = 16384;
inline constexpr std::size_t max_dropped_paths = 16;
inline constexpr std::size_t max_dropped_path_units = 239;

struct DropList {
    enum Status : int { read = 0, malformed = 1, too_many = 2, too_long = 3 };
    Status status = malformed;
    std::vector<std::u16string> paths;
};

// Of the header only the list offset (bytes 0-3) and the wide flag (bytes
// 16-19, little endian) are read; the list is UTF-16 names, each ended by a
// 0 unit, the list by an empty name. 8-bit lists are refused.
DropList parse_drop_list(std::span<const std::uint8_t> block);

}  // namespace qor::direct::files
