#include "update/update_text.h"

#include <algorithm>

#include "foundation/utf8.h"
#include "update/update_failure.h"

namespace vlupdate::core220 {

namespace {

// Units a conversion accepts: what the engine's longest texts (paths,
// plan.json) can need.
constexpr std::size_t kMaxUnits = 32768;

}  // namespace

std::wstring from_utf8(std::string_view utf8) {
    require(utf8.size() <= kMaxUnits, 13);
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const qor::Utf8CodePoint point = qor::read_utf8(utf8, i);
        require(point.length != 0, 13);
        qor::append_utf16(out, point.value);
        i += point.length;
    }
    return out;
}

std::string to_utf8(std::wstring_view utf16) {
    require(utf16.size() <= kMaxUnits, 13);
    std::string out;
    out.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t cp = static_cast<std::uint32_t>(utf16[i]);
        require(cp <= 0xFFFF, 13);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            require(i + 1 < utf16.size(), 13);
            const auto low = static_cast<std::uint32_t>(utf16[i + 1]);
            require(low >= 0xDC00 && low <= 0xDFFF, 13);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else {
            require(cp < 0xDC00 || cp > 0xDFFF, 13);
        }
        qor::append_utf8(out, cp);
    }
    return out;
}

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_nonce(std::string_view text) noexcept { return is_lower_hex(text, 32); }
bool is_sha256_hex(std::string_view text) noexcept { return is_lower_hex(text, 64); }

std::vector<std::uint8_t> decode_hex(std::string_view text) {
    require_text(!text.empty() && text.size() % 2 == 0 && is_lower_hex(text, text.size()), kValidationFailed);
    const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    }
    return bytes;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}

std::wstring quote_program_path(std::wstring_view path) {
    require(path.find(L'"') == std::wstring_view::npos, 13);
    std::wstring quoted;
    quoted.reserve(path.size() + 2);
    quoted.push_back(L'"');
    quoted.append(path);
    quoted.push_back(L'"');
    return quoted;
}

}  // namespace vlupdate::core220
