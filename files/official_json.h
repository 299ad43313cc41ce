// The JSON reader of the official-origin check, stricter than any other in
// the host: at most 64 values, objects nested at most four deep, keys of at
// most 64 bytes and never twice in one object, no arrays, nothing after the
// value. What it refuses counts as no manifest at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qor::direct::files::official229 {

inline constexpr int max_strict_values = 64;
inline constexpr std::size_t max_strict_depth = 4;
inline constexpr std::size_t max_strict_key_bytes = 64;
inline constexpr std::uint64_t max_safe_integer = 9007199254740991ull;  // 2^53 - 1

// Builds the document from the parser's events, refusing every one the rules
// above forbid; a refusal stops the parse.
class StrictSax : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override;
    bool boolean(bool value) override;
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t value, const string_t& text) override;
    bool string(string_t& value) override;
    bool binary(binary_t& value) override;
    bool start_object(std::size_t elements) override;
    bool key(string_t& value) override;
    bool end_object() override;
    bool start_array(std::size_t elements) override;
    bool end_array() override;
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override;
    ~StrictSax() override = default;

    // The document, once the whole text parsed with every object closed.
    std::optional<nlohmann::json> take_root();

private:
    struct Frame {
        nlohmann::json* object;
        std::set<std::string> seen;
        std::string pending_key;
        bool key_pending = false;
    };
    // The new value's place: the root, or the member of the pending key.
    nlohmann::json* add_value(nlohmann::json value);

    nlohmann::json root_;
    bool root_set_ = false;
    int value_count_ = 0;
    std::vector<Frame> frames_;
};

// The whole text through a fresh StrictSax: JSON only, no comments.
std::optional<nlohmann::json> strict_parse(std::string_view text);

// An object with exactly these members.
bool has_exact_keys(const nlohmann::json& value, std::initializer_list<std::string_view> keys);

// A non-negative integer up to 2^53 - 1, written as an integer or as a finite
// number whose fraction is zero (1.0 reads as 1); nothing for anything else.
std::optional<std::uint64_t> read_safe_integer(const nlohmann::json& value);

}  // namespace qor::direct::files::official229
