// Case-insensitive comparison of the relative paths of a folder manifest, on
// their UTF-16 forms. The programs compare as Windows does
// (folder_path_compare_win.h: CompareStringOrdinal ignoring case), so two
// names Windows would store as one are one path; the portable comparison
// here serves the native tests and the fuzzer.
#pragma once

#include <string>
#include <string_view>

namespace qor::direct::files {

// Negative, zero or positive as a sorts before, equal to or after b.
using PathCaseCompare = int (*)(std::u16string_view a, std::u16string_view b) noexcept;

// Strict UTF-8 (no overlong form, no encoded surrogate, nothing above
// U+10FFFF) to UTF-16; empty for anything else.
std::u16string utf8_to_utf16_units(std::string_view utf8);

// Ordinal comparison after upper-casing each unit with the simple mappings of
// ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the full-width Latin
// letters: a portable subset of what Windows folds.
int compare_paths_upper_ordinal(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace qor::direct::files
