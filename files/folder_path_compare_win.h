// The programs' comparison of folder-manifest paths: Windows' ordinal
// comparison ignoring case, the one its file systems name files by.
#pragma once

#include <string_view>

namespace qor::direct::files {

// CompareStringOrdinal with bIgnoreCase TRUE. A failed call answers equal, so
// a manifest that cannot be compared counts as holding a duplicate.
int compare_paths_ordinal_ignore_case(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace qor::direct::files
