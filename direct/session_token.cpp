/*
 * Checks length and an explicit list of ASCII ranges, so the answer does not depend on the locale
 * and embedded NULs are refused.
 */
#include "direct/session_token.h"

#include <algorithm>

namespace qor::direct {

bool is_session_token(std::string_view token) noexcept {
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '_' || c == '-';
    };
    return !token.empty() && token.size() <= 128 && std::all_of(token.begin(), token.end(), allowed);
}

}  // namespace qor::direct
