#include "foundation/json_checks.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

bool listed(std::string_view key, std::span<const std::string_view> keys) noexcept {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The integral-number rule shared by the signed and unsigned tests; the
// bounds are compared as doubles, as the value itself is one.
bool is_integral_in(const Json& value, double min, double max) noexcept {
    if (!value.is_number()) return false;
    const double v = value.number_or(0.0);
    if (!std::isfinite(v)) return false;
    if (!(min <= v && v <= max)) return false;
    return v == std::floor(v);
}

}  // namespace

bool has_exactly_keys(const Json& value, std::span<const std::string_view> keys) noexcept {
    if (!value.is_object()) return false;
    const Json::Members& members = value.as_object();
    if (members.size() != keys.size()) return false;
    for (const auto& member : members) {
        if (!listed(member.first, keys)) return false;
    }
    return true;
}

bool has_exactly_keys(const Json& value, std::initializer_list<std::string_view> keys) noexcept {
    return has_exactly_keys(value, std::span<const std::string_view>(keys.begin(), keys.size()));
}

bool has_only_keys(const Json& value, std::span<const std::string_view> keys) noexcept {
    if (!value.is_object()) return false;
    for (const auto& member : value.as_object()) {
        if (!listed(member.first, keys)) return false;
    }
    return true;
}

bool has_only_keys(const Json& value, std::initializer_list<std::string_view> keys) noexcept {
    return has_only_keys(value, std::span<const std::string_view>(keys.begin(), keys.size()));
}

bool is_int_between(const Json& value, std::int32_t min, std::int32_t max) noexcept {
    return is_integral_in(value, static_cast<double>(min), static_cast<double>(max));
}

bool is_uint_at_most(const Json& value, std::uint64_t max) noexcept {
    return is_integral_in(value, 0.0, std::min(static_cast<double>(max), 18446744073709549568.0));  // 2^64 never fits
}

bool is_decimal_between(std::string_view text, std::uint64_t min, std::uint64_t max) noexcept {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (d > max || v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    return min <= v && v <= max;
}

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

bool is_lower_uuid(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_valid_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

bool is_valid_rect(const Json& value) noexcept {
    if (!has_only_keys(value, {"left", "top", "width", "height"})) return false;
    const Json& left = value.get("left");
    const Json& top = value.get("top");
    const Json& width = value.get("width");
    const Json& height = value.get("height");
    if (!is_int_between(left, INT32_MIN, INT32_MAX) || !is_int_between(top, INT32_MIN, INT32_MAX)) {
        return false;
    }
    if (!is_int_between(width, 1, 16384) || !is_int_between(height, 1, 16384)) return false;
    // In double the sums are exact, so an edge past int32 cannot wrap round.
    return left.number_or(0.0) + width.number_or(0.0) <= 2147483647.0 &&
           top.number_or(0.0) + height.number_or(0.0) <= 2147483647.0;
}

}  // namespace qor
