/*
 * Orders paths with case ignored by folding one UTF-16 unit at a time, without a system call or
 * locale. Paths pass through utf8_to_utf16_units first, and compare_paths_upper_ordinal then
 * compares the folded units. Surrogates fall in no range of simple_upper, so characters above
 * U+FFFF compare unfolded.
 */
#include "files/folder_path_compare.h"

#include <algorithm>
#include <cstdint>

#include "files/utf8_code_points.h"

namespace qor::direct::files {
namespace {

char16_t simple_upper(char16_t unit) noexcept {
    if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - 0x20);
    if (unit < 0xE0) return unit;
    if (unit <= 0xFE) return unit == 0xF7 ? unit : static_cast<char16_t>(unit - 0x20);
    if (unit == 0xFF) return 0x178;
    // Latin Extended-A pairs its letters upper then lower, except in the two
    // runs that start on an odd code point.
    if ((unit >= 0x100 && unit <= 0x137 && unit != 0x131) || (unit >= 0x14A && unit <= 0x177)) {
        // Clearing the low bit gives the even capital: 0x101 becomes 0x100.
        return static_cast<char16_t>(unit & ~1u);
    }
    if ((unit >= 0x139 && unit <= 0x148) || (unit >= 0x179 && unit <= 0x17E)) {
        // Capitals are odd in these runs: 0x13A becomes 0x139.
        return (unit & 1u) ? unit : static_cast<char16_t>(unit - 1);
    }
    // Final sigma, 0x3C2, is left out because 0x3A2 is no letter.
    if (unit >= 0x3B1 && unit <= 0x3C9 && unit != 0x3C2) return static_cast<char16_t>(unit - 0x20);
    if (unit >= 0x430 && unit <= 0x44F) return static_cast<char16_t>(unit - 0x20);
    if (unit >= 0x450 && unit <= 0x45F) return static_cast<char16_t>(unit - 0x50);
    if (unit >= 0xFF41 && unit <= 0xFF5A) return static_cast<char16_t>(unit - 0x20);
    return unit;
}

}  // namespace

std::u16string utf8_to_utf16_units(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const bool strict = each_code_point(utf8, [&out](std::uint32_t point) {
        append_utf16(out, point);
        return true;
    });
    // Drops the units decoded before the bad byte, so no caller sees half a path.
    if (!strict) out.clear();
    return out;
}

int compare_paths_upper_ordinal(std::u16string_view a, std::u16string_view b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t x = simple_upper(a[i]);
        const char16_t y = simple_upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace qor::direct::files
