// Names of the same-PC channel between the host and a paired viewer process.
#pragma once

#include <cstdint>
#include <string>

struct SamePc214Pair {
    std::uint32_t viewer_pid = 0;
    std::wstring token;  // 32 characters of "0"-"9" and "a"-"f"
};

// side: false for the host, true for the viewer.
std::wstring samepc214_mutex_name(const SamePc214Pair& pair, bool viewer_side);
std::wstring samepc214_pipe_name(const SamePc214Pair& pair, bool viewer_side);

// Messages on the pipe: a u32 little-endian byte count of 1 to 4096, then the bytes.
inline constexpr std::uint32_t samepc214_max_message = 4096;
