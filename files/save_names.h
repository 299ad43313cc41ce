// New names for received files in the receive folder: the first of "name",
// "name (1)" .. "name (999)" that does not exist yet. The platform gives the
// path check and the existence probe (save_names_win.cpp); the choice itself
// is here, so every rule of it is tested without a file system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qor::direct::files {

inline constexpr int max_save_name_number = 999;

struct SaveNameParts {
    std::wstring_view stem;
    std::wstring_view extension;  // from the last dot; empty without one
};

// The extension runs from the last "." to the end, except that a dot in the
// first position starts none: ".profile" is all stem, "report.tar.gz" is
// "report.tar" + ".gz".
SaveNameParts split_save_name(std::wstring_view name);

// The name itself for 0, else stem + " (" + number + ")" + extension.
std::wstring save_name_candidate(const SaveNameParts& parts, int number);

// A received name may become a save name: a safe file name whose UTF-16 form
// is not empty, converts back to exactly the same bytes and carries none of
// the bidirectional embedding, override and isolate marks.
bool acceptable_save_name(std::string_view utf8_name, std::wstring_view wide_name);

enum class NameProbe { free, taken };

struct SaveNamePorts {
    // The full local-path rule (text and drive).
    std::function<bool(const std::wstring& path)> safe_path;
    // free only when the name is known not to exist; any other answer of the
    // file system counts as taken.
    std::function<NameProbe(const std::wstring& path)> probe;
};

// The full path of the first free candidate in `folder`, or the empty text:
// for an unacceptable name, as soon as a candidate's path breaks the
// local-path rule (no further number is tried), or when all 1000 are taken.
std::wstring choose_save_name(std::wstring_view folder, std::string_view utf8_name, std::wstring_view wide_name,
                              const SaveNamePorts& ports);

}  // namespace qor::direct::files
