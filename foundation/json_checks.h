// Field-level predicates shared by every reader of outside messages. Each is
// a pure test: it never throws, never changes its input and keeps no state.
// A missing member reads as the shared null of Json::get, so testing an
// absent member simply fails.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "foundation/json.h"

namespace qor {

// An object whose member count equals the list's length and whose every key
// is one of the list (the lists are short and hold distinct names).
bool has_exactly_keys(const Json& value, std::span<const std::string_view> keys) noexcept;
bool has_exactly_keys(const Json& value, std::initializer_list<std::string_view> keys) noexcept;

// An object whose every key is one of the list; an empty object passes.
bool has_only_keys(const Json& value, std::span<const std::string_view> keys) noexcept;
bool has_only_keys(const Json& value, std::initializer_list<std::string_view> keys) noexcept;

// A finite, integral JSON number within [min, max]; 3e0 and 30e-1 count as 3.
bool is_int_between(const Json& value, std::int32_t min, std::int32_t max) noexcept;
bool is_uint_at_most(const Json& value, std::uint64_t max) noexcept;

// 1..20 ASCII digits (leading zeros allowed) whose value lies within
// [min, max]; the running value never exceeds max, so it cannot overflow.
bool is_decimal_between(std::string_view text, std::uint64_t min, std::uint64_t max) noexcept;

// Exactly `length` bytes of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length) noexcept;

// 36 characters, 8-4-4-4-12 digits 0-9 and a-f with "-" between the groups.
bool is_lower_uuid(std::string_view text) noexcept;

// 1..128 bytes of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_id(std::string_view text) noexcept;

// {"left","top","width","height"}: integral positions anywhere in int32,
// sizes 1..16384, and the far edges still inside int32.
bool is_valid_rect(const Json& value) noexcept;

}  // namespace qor
