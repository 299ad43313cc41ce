/*
 * Finds a free path for a received file by trying its own name and then numbered variants.
 * choose_save_name checks and splits the name once, then passes each candidate's full path to the
 * caller's path check and existence probe.
 */
#include "files/save_names.h"

#include <algorithm>

#include "files/local_paths.h"
#include "files/safe_names.h"

namespace qor::direct::files {

// Both parts are views into name, so its text must outlive them.
SaveNameParts split_save_name(std::wstring_view name) {
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::wstring save_name_candidate(const SaveNameParts& parts, int number) {
    std::wstring out(parts.stem);
    if (number == 0) {
        out.append(parts.extension);
        return out;
    }
    out.append(L" (").append(std::to_wstring(number)).append(L")").append(parts.extension);
    return out;
}

bool acceptable_save_name(std::string_view utf8_name, std::wstring_view wide_name) {
    // Converting back and comparing ensures that the two arguments are the same name, so the
    // checks on the bytes also hold for the wide form.
    if (!safe_file_name(utf8_name) || wide_name.empty() || wide_to_utf8(wide_name) != utf8_name) return false;
    return std::none_of(wide_name.begin(), wide_name.end(), [](wchar_t c) {
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    });
}

std::wstring choose_save_name(std::wstring_view folder, std::string_view utf8_name, std::wstring_view wide_name,
                              const SaveNamePorts& ports) {
    if (!acceptable_save_name(utf8_name, wide_name)) return {};
    const SaveNameParts parts = split_save_name(wide_name);
    std::wstring base(folder);
    if (base.empty() || base.back() != L'\\') base.push_back(L'\\');
    for (int number = 0; number <= max_save_name_number; ++number) {
        const std::wstring full = base + save_name_candidate(parts, number);
        // Comes before the probe, so the file system is not asked about a path that the rule
        // refuses.
        if (!ports.safe_path(full)) return {};
        if (ports.probe(full) == NameProbe::free) return full;
    }
    return {};
}

}  // namespace qor::direct::files
