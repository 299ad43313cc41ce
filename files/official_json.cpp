#include "files/official_json.h"

#include <cmath>
#include <exception>

namespace qor::direct::files::official229 {

nlohmann::json* StrictSax::add_value(nlohmann::json value) {
    if (++value_count_ > max_strict_values) return nullptr;
    if (frames_.empty()) {
        if (root_set_) return nullptr;
        root_ = std::move(value);
        root_set_ = true;
        return &root_;
    }
    Frame& frame = frames_.back();
    if (!frame.key_pending) return nullptr;
    frame.key_pending = false;
    // Members of a std::map-backed object keep their address while others
    // are added, so an open frame may point at one.
    nlohmann::json& slot = (*frame.object)[frame.pending_key];
    slot = std::move(value);
    return &slot;
}

bool StrictSax::null() { return add_value(nullptr) != nullptr; }
bool StrictSax::boolean(bool value) { return add_value(value) != nullptr; }
bool StrictSax::number_integer(number_integer_t value) { return add_value(value) != nullptr; }
bool StrictSax::number_unsigned(number_unsigned_t value) { return add_value(value) != nullptr; }

bool StrictSax::number_float(number_float_t value, const string_t&) {
    return std::isfinite(value) && add_value(value) != nullptr;
}

bool StrictSax::string(string_t& value) { return add_value(std::move(value)) != nullptr; }
bool StrictSax::binary(binary_t&) { return false; }

bool StrictSax::start_object(std::size_t) {
    if (frames_.size() >= max_strict_depth) return false;
    nlohmann::json* object = add_value(nlohmann::json::object());
    if (object == nullptr) return false;
    frames_.push_back(Frame{object, {}, {}, false});
    return true;
}

bool StrictSax::key(string_t& value) {
    if (frames_.empty() || value.size() > max_strict_key_bytes) return false;
    Frame& frame = frames_.back();
    if (frame.key_pending || !frame.seen.insert(value).second) return false;
    frame.pending_key = std::move(value);
    frame.key_pending = true;
    return true;
}

bool StrictSax::end_object() {
    if (frames_.empty() || frames_.back().key_pending) return false;
    frames_.pop_back();
    return true;
}

bool StrictSax::start_array(std::size_t) { return false; }
bool StrictSax::end_array() { return false; }
bool StrictSax::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

std::optional<nlohmann::json> StrictSax::take_root() {
    if (!root_set_ || !frames_.empty()) return std::nullopt;
    return std::move(root_);
}

std::optional<nlohmann::json> strict_parse(std::string_view text) {
    try {
        StrictSax sax;
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true,
                                       false)) {
            return std::nullopt;
        }
        return sax.take_root();
    } catch (const std::exception&) {
        return std::nullopt;  // no memory, or the library's own refusal
    }
}

bool has_exact_keys(const nlohmann::json& value, std::initializer_list<std::string_view> keys) {
    if (!value.is_object() || value.size() != keys.size()) return false;
    for (std::string_view key : keys) {
        if (value.find(key) == value.end()) return false;
    }
    return true;
}

std::optional<std::uint64_t> read_safe_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= max_safe_integer) return number;
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && static_cast<std::uint64_t>(number) <= max_safe_integer) {
            return static_cast<std::uint64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || number < 0 || std::trunc(number) != number) return std::nullopt;
        if (number > static_cast<double>(max_safe_integer)) return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

}  // namespace qor::direct::files::official229
