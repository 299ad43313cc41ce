// The one walk over strict UTF-8 that the name and path checks share.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/utf8.h"

namespace qor::direct::files {

// Walks strict UTF-8 (qor::read_utf8: shortest form, nothing above U+10FFFF,
// no encoded surrogate) and hands each code point to `accept`; false at the
// first malformed sequence or refusal.
template <typename Accept>
inline bool each_code_point(std::string_view text, Accept accept) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8CodePoint point = read_utf8(text, i);
        if (point.length == 0 || !accept(static_cast<std::uint32_t>(point.value))) return false;
        i += point.length;
    }
    return true;
}

}  // namespace qor::direct::files
