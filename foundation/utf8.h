// UTF-8 written from and read into code points, for the pure code of every
// subsystem (the Windows build's whole-text conversions are utf8_to_utf16 and
// utf16_to_utf8 in utilities.h). The reader is strict and only reports a
// malformed sequence: each caller decides whether that refuses the whole
// text or shows U+FFFD and goes on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor {

// Appends code_point (below 0x110000) as one to four bytes. Surrogate halves
// are written as given: the callers that must not produce them refuse them
// before.
void append_utf8(std::string& out, char32_t code_point);

// One code point read from UTF-8; length 0 means malformed.
struct Utf8CodePoint {
    char32_t value = 0;
    std::size_t length = 0;  // bytes taken, 1 to 4
};

// The code point whose sequence starts at text[at] (at < text.size()), in
// the shortest form only, at most U+10FFFF and not a surrogate half. A bad
// lead byte, a missing or wrong continuation byte, an overlong form, a value
// above U+10FFFF or an encoded surrogate give length 0.
Utf8CodePoint read_utf8(std::string_view text, std::size_t at) noexcept;

// Appends code_point as one UTF-16 unit, or as a surrogate pair above
// U+FFFF; String is std::u16string or std::wstring (whose units hold UTF-16
// on Windows).
template <typename String>
void append_utf16(String& out, char32_t code_point) {
    using Unit = typename String::value_type;
    if (code_point >= 0x10000) {
        code_point -= 0x10000;
        out.push_back(static_cast<Unit>(0xD800 + (code_point >> 10)));
        out.push_back(static_cast<Unit>(0xDC00 + (code_point & 0x3FF)));
    } else {
        out.push_back(static_cast<Unit>(code_point));
    }
}

}  // namespace qor
