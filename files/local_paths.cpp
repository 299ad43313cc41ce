#include "files/local_paths.h"

#include <cstdint>

#include "files/safe_names.h"
#include "foundation/utf8.h"

namespace qor::direct::files {

std::wstring_view last_component(std::wstring_view path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::string wide_to_utf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto point = static_cast<std::uint32_t>(text[i]);
        if (point >= 0xD800 && point <= 0xDBFF) {
            if (i + 1 >= text.size()) return {};
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) return {};
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if ((point >= 0xDC00 && point <= 0xDFFF) || point > 0x10FFFF) {
            return {};
        }
        append_utf8(out, point);
    }
    return out;
}

bool is_safe_local_path_text(std::wstring_view path) {
    if (path.size() < 4 || path.size() > max_local_path_units) return false;
    const wchar_t drive = path[0];
    if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) || path[1] != L':' ||
        path[2] != L'\\') {
        return false;
    }
    if (path.find(L':', 2) != std::wstring_view::npos || path.find(L'/') != std::wstring_view::npos) return false;
    const std::string last = wide_to_utf8(last_component(path));
    return safe_file_name(last);
}

}  // namespace qor::direct::files
