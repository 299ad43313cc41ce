// VLW2: the fragments of one message on the unordered "screen" channel. Each
// fragment carries a 56-byte little-endian header that lets the receiver
// check it, place it and reassemble the message in any order of arrival.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::direct {

inline constexpr std::size_t vlw2_header_size = 56;
// Header plus payload fit 16 384 bytes, the size every data-channel peer
// accepts without a larger a=max-message-size.
inline constexpr std::size_t vlw2_fragment_payload = 16328;
inline constexpr std::size_t vlw2_max_fragment = vlw2_header_size + vlw2_fragment_payload;
inline constexpr std::size_t screen_message_limit = 5242880;  // 5 MiB

// The fields of a valid fragment; the nonce as 32 lower-case hex characters.
struct FragmentHeader {
    std::uint64_t message_id = 0;
    std::uint32_t total_length = 0;
    std::uint32_t fragment_offset = 0;
    std::uint32_t fragment_length = 0;
    std::uint32_t fragment_index = 0;
    std::uint32_t fragment_count = 0;
    std::string sender_nonce;
};

// 32 characters of 0-9 and a-f.
bool is_peer_nonce(std::string_view text) noexcept;

// The fragment of message at offset (a multiple of the payload size below
// its length); empty when the nonce, the id, the length or the offset is
// refused.
std::string encode_fragment(std::string_view own_nonce, std::uint64_t message_id, std::string_view message,
                            std::uint64_t offset);

// The header of a fragment that passes every rule, else nothing.
std::optional<FragmentHeader> parse_fragment(std::string_view fragment);

}  // namespace qor::direct
