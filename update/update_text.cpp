#include "update/update_text.h"

#include <algorithm>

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
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F, extra = 1, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F, extra = 2, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            throw native220::Failure(13);
        }
        require(i + extra < utf8.size() || extra == 0, 13);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            require((c & 0xC0) == 0x80, 13);
            cp = (cp << 6) | (c & 0x3F);
        }
        require(cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), 13);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        i += extra + 1;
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
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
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
