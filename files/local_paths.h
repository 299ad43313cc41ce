// The text half of the local-path rule every path of file transfer passes:
// "X:\" then at most 239 UTF-16 units in all, no stream name, no forward
// slash, and a last component that is a safe file name. Whether the drive is
// fixed or removable is the platform's half (local_paths_win.cpp).
#pragma once

#include <string>
#include <string_view>

namespace qor::direct::files {

inline constexpr std::size_t max_local_path_units = 239;

bool is_safe_local_path_text(std::wstring_view path);

// The text after the last backslash.
std::wstring_view last_component(std::wstring_view path);

// UTF-8 of a UTF-16 text (wchar_t of either width); empty for an unpaired
// surrogate.
std::string wide_to_utf8(std::wstring_view text);

}  // namespace qor::direct::files
