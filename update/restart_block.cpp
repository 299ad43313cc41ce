#include "update/restart_block.h"

#include <algorithm>

#include "foundation/ascii_case.h"
#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

constexpr std::size_t kMaxBlockUnits = 1048575;

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

bool less_ignoring_case(const std::wstring& a, const std::wstring& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return lower(x) < lower(y); });
}

}  // namespace

std::vector<wchar_t> build_restart_environment(const wchar_t* user_block, std::wstring_view restart_token,
                                               std::string_view recovery_hash) {
    require(user_block != nullptr, 13);
    std::vector<std::wstring> entries;
    std::size_t total = 0;
    for (const wchar_t* p = user_block; *p != L'\0';) {
        std::size_t length = 0;
        while (p[length] != L'\0' && length < kMaxBlockUnits + 1) ++length;
        require(length <= kMaxBlockUnits, 13);
        total += length + 1;
        require(total <= kMaxBlockUnits, 13);
        const std::wstring_view entry(p, length);
        const std::wstring_view name = entry.substr(0, entry.find(L'='));
        if (!qor::equal_ignoring_ascii_case(name, L"VLN_UPDATE_RESTART220") &&
            !qor::equal_ignoring_ascii_case(name, L"VLN_UPDATE_RECOVERY")) {
            entries.emplace_back(entry);
        }
        p += length + 1;
    }
    if (!restart_token.empty()) entries.push_back(L"VLN_UPDATE_RESTART220=" + std::wstring(restart_token));
    if (!recovery_hash.empty()) {
        require(is_sha256_hex(recovery_hash), 13);
        entries.push_back(L"VLN_UPDATE_RECOVERY=" + from_utf8(recovery_hash));
    }
    std::stable_sort(entries.begin(), entries.end(), less_ignoring_case);
    std::vector<wchar_t> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    if (block.size() == 1) block.push_back(L'\0');
    return block;
}

}  // namespace vlupdate::core220
