#include "foundation/base64.h"

#include <cstdint>

namespace qor {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int sextet(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::size_t padding_of(std::string_view text) noexcept {
    std::size_t n = 0;
    while (n < 2 && n < text.size() && text[text.size() - 1 - n] == '=') ++n;
    return n;
}
}  // namespace

std::string base64_encode_bytes(const void* data, std::size_t size) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::string out;
    out.reserve(4 * ((size + 2) / 3));
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        const std::uint8_t a = in[i];
        const std::uint8_t b = left > 1 ? in[i + 1] : 0;
        const std::uint8_t c = left > 2 ? in[i + 2] : 0;
        out.push_back(kAlphabet[a >> 2]);
        out.push_back(kAlphabet[((a << 4) & 63) | (b >> 4)]);
        out.push_back(left > 1 ? kAlphabet[((b << 2) & 63) | (c >> 6)] : '=');
        out.push_back(left > 2 ? kAlphabet[c & 63] : '=');
    }
    return out;
}

std::string base64_encode_bytes(std::string_view bytes) {
    return base64_encode_bytes(bytes.data(), bytes.size());
}

bool is_canonical_base64(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return false;
    if (text.empty()) return true;
    const std::size_t padding = padding_of(text);
    const std::size_t data = text.size() - padding;
    for (std::size_t i = 0; i < data; ++i) {
        if (sextet(text[i]) < 0) return false;
    }
    // The last data character carries 4 (two "=") or 2 (one "=") bits that
    // no byte fills; a canonical encoder leaves them zero.
    const int last = sextet(text[data - 1]);
    if (padding == 2) return (last & 0x0f) == 0;
    if (padding == 1) return (last & 0x03) == 0;
    return true;
}

std::size_t base64_decoded_size(std::string_view canonical_text) noexcept {
    return canonical_text.size() / 4 * 3 - padding_of(canonical_text);
}

std::string base64_decode_canonical(std::string_view canonical_text) {
    std::string out;
    out.reserve(base64_decoded_size(canonical_text));
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : canonical_text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(sextet(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace qor
