#include "direct/vlw2_fragment.h"

#include <cstring>

namespace qor::direct {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}
void put64(std::string& out, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}
std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(in[at + k]);
    return v;
}
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
std::uint32_t fragment_count_of(std::uint64_t total) {
    return static_cast<std::uint32_t>((total + vlw2_fragment_payload - 1) / vlw2_fragment_payload);
}

}  // namespace

bool is_peer_nonce(std::string_view text) noexcept {
    if (text.size() != 32) return false;
    for (char c : text)
        if (hex_value(c) < 0) return false;
    return true;
}

std::string encode_fragment(std::string_view own_nonce, std::uint64_t message_id, std::string_view message,
                            std::uint64_t offset) {
    if (!is_peer_nonce(own_nonce) || message_id == 0 || message.empty() || message.size() > screen_message_limit ||
        offset >= message.size() || offset % vlw2_fragment_payload != 0) {
        return {};
    }
    const std::size_t length = std::min<std::size_t>(message.size() - offset, vlw2_fragment_payload);
    std::string out(vlw2_header_size + length, '\0');
    std::memcpy(out.data(), "VLW2", 4);
    put16(out, 4, 2);
    put16(out, 6, static_cast<std::uint16_t>(vlw2_header_size));
    put64(out, 8, message_id);
    put32(out, 16, static_cast<std::uint32_t>(message.size()));
    put32(out, 20, static_cast<std::uint32_t>(offset));
    put32(out, 24, static_cast<std::uint32_t>(length));
    put32(out, 28, static_cast<std::uint32_t>(offset / vlw2_fragment_payload));
    put32(out, 32, fragment_count_of(message.size()));
    for (std::size_t k = 0; k < 16; ++k) {
        out[40 + k] = static_cast<char>(hex_value(own_nonce[2 * k]) * 16 + hex_value(own_nonce[2 * k + 1]));
    }
    std::memcpy(out.data() + vlw2_header_size, message.data() + offset, length);
    return out;
}

std::optional<FragmentHeader> parse_fragment(std::string_view in) {
    if (in.size() <= vlw2_header_size || in.size() > vlw2_max_fragment) return std::nullopt;
    if (in.substr(0, 4) != "VLW2" || get(in, 4, 2) != 2 || get(in, 6, 2) != vlw2_header_size || get(in, 36, 4) != 0) {
        return std::nullopt;
    }
    FragmentHeader h;
    h.message_id = get(in, 8, 8);
    h.total_length = static_cast<std::uint32_t>(get(in, 16, 4));
    h.fragment_offset = static_cast<std::uint32_t>(get(in, 20, 4));
    h.fragment_length = static_cast<std::uint32_t>(get(in, 24, 4));
    h.fragment_index = static_cast<std::uint32_t>(get(in, 28, 4));
    h.fragment_count = static_cast<std::uint32_t>(get(in, 32, 4));
    if (h.message_id == 0 || h.total_length == 0 || h.total_length > screen_message_limit) return std::nullopt;
    if (h.fragment_count != fragment_count_of(h.total_length) || h.fragment_index >= h.fragment_count) {
        return std::nullopt;
    }
    const std::uint64_t offset = std::uint64_t{h.fragment_index} * vlw2_fragment_payload;
    if (h.fragment_offset != offset || offset >= h.total_length) return std::nullopt;
    if (h.fragment_length != std::min<std::uint64_t>(h.total_length - offset, vlw2_fragment_payload) ||
        in.size() != vlw2_header_size + h.fragment_length) {
        return std::nullopt;
    }
    h.sender_nonce.reserve(32);
    for (std::size_t k = 0; k < 16; ++k) {
        const auto byte = static_cast<unsigned char>(in[40 + k]);
        h.sender_nonce += hex_digits[byte >> 4];
        h.sender_nonce += hex_digits[byte & 15];
    }
    return h;
}

}  // namespace qor::direct
