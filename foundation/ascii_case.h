// Equality ignoring ASCII case, for protocol tokens and the fixed ASCII
// names this system spells itself (environment variable names, the file
// names of a fixed set, record fields written by this program): only A-Z and
// a-z fold into each other, every other unit compares exactly, the same on
// every platform. Paths and names that Windows keeps (folders, files,
// processes, services, accounts, desktops) compare as Windows compares them
// instead: qor::same_windows_name in utilities.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

namespace detail {

template <typename Char>
constexpr bool equal_ignoring_ascii_case(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
    if (a.size() != b.size()) return false;
    const auto upper = [](Char c) { return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

}  // namespace detail

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    return detail::equal_ignoring_ascii_case(a, b);
}
constexpr bool equal_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) noexcept {
    return detail::equal_ignoring_ascii_case(a, b);
}
constexpr bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) noexcept {
    return detail::equal_ignoring_ascii_case(a, b);
}

}  // namespace qor
