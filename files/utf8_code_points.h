// The one walk over strict UTF-8 that the name and path checks share.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor::direct::files {

// Walks strict UTF-8 (no overlong form, nothing above U+10FFFF) and hands each
// code point to `accept`; false at the first malformed sequence or refusal.
template <typename Accept>
inline bool each_code_point(std::string_view text, Accept accept) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            point = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            point = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            point = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            point = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i - 1 < extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < minimum || point > 0x10FFFF) return false;
        if (!accept(point)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace qor::direct::files
