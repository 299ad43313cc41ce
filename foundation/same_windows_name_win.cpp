/*
 * Compares two Windows names by ordinal value without regard to case.
 */
#include <windows.h>

#include <climits>

#include "foundation/utilities.h"

namespace qor {

bool same_windows_name(std::wstring_view a, std::wstring_view b) noexcept {
    // The API takes int lengths, so longer names count as different.
    if (a.size() >= INT_MAX || b.size() >= INT_MAX) return false;
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace qor
