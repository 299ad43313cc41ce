/*
 * Hands both paths to CompareStringOrdinal with case ignored and turns its answer into -1, 0 or 1.
 */
#include "files/folder_path_compare_win.h"

#include <windows.h>

#include <climits>

namespace qor::direct::files {

int compare_paths_ordinal_ignore_case(std::u16string_view a, std::u16string_view b) noexcept {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    // The API takes int lengths, so a longer path could not be passed whole.
    if (a.size() > INT_MAX || b.size() > INT_MAX) return 0;
    const int answer = CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                            reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()),
                                            TRUE);
    if (answer == CSTR_LESS_THAN) return -1;
    if (answer == CSTR_GREATER_THAN) return 1;
    return 0;
}

}  // namespace qor::direct::files
