// The one in-memory form of every JSON document: a tagged value of six kinds,
// read through accessors that never throw, with a strict parser and a compact
// writer as its only text forms.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

class Json {
public:
    // The order is the kind's index (0 to 5).
    enum class Kind { null, boolean, number, string, array, object };

    using Elements = std::vector<Json>;
    // Keys are unique and sorted byte-wise (as unsigned bytes); std::less<>
    // lets lookups take a string_view without copying the key.
    using Members = std::map<std::string, Json, std::less<>>;

    Json() noexcept;
    Json(std::nullptr_t) noexcept;
    Json(bool value) noexcept;
    Json(double value) noexcept;
    Json(int value) noexcept;
    Json(unsigned value) noexcept;
    Json(long value) noexcept;
    Json(unsigned long value) noexcept;
    Json(long long value) noexcept;
    Json(unsigned long long value) noexcept;
    Json(const char* text);
    Json(std::string text) noexcept;
    Json(std::string_view text);
    Json(Members members) noexcept;
    Json(Elements elements) noexcept;
    // Object builder: members end up in key order; for a repeated key the
    // first value wins.
    Json(std::initializer_list<std::pair<std::string_view, Json>> pairs);

    Json(const Json& other);
    Json(Json&& other) noexcept;
    Json& operator=(const Json& other);
    Json& operator=(Json&& other) noexcept;
    ~Json();

    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::null; }
    bool is_bool() const noexcept { return kind_ == Kind::boolean; }
    bool is_number() const noexcept { return kind_ == Kind::number; }
    bool is_string() const noexcept { return kind_ == Kind::string; }
    bool is_array() const noexcept { return kind_ == Kind::array; }
    bool is_object() const noexcept { return kind_ == Kind::object; }

    // The member's value; the shared null when this is not an object or has
    // no such key.
    const Json& get(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept;
    const Elements& as_array() const noexcept;
    const Members& as_object() const noexcept;
    bool bool_or(bool fallback) const noexcept;
    double number_or(double fallback) const noexcept;
    // Truncates toward zero; a value outside int32 gives INT32_MIN.
    int int_or(int fallback) const noexcept;
    std::string string_or(std::string fallback) const;
    // The stored string, or nullptr for any other kind (no copy).
    const std::string* string_ptr() const noexcept;

    // Turns a non-object into an empty object first; inserts a missing key
    // with null.
    Json& operator[](std::string key);
    Elements& make_array();
    Members& make_object();

    // Strict RFC 8259 parser (depth 64, duplicate keys refused); throws
    // std::runtime_error with a Korean message on any fault.
    static Json parse(std::string_view text);
    std::string dump() const;
    void dump_to(std::string& out) const;

    friend bool operator==(const Json& a, const Json& b) noexcept;

private:
    void destroy() noexcept;
    void copy_from(const Json& other);
    void move_from(Json&& other) noexcept;

    Kind kind_;
    union {
        bool boolean_;
        double number_;
        std::string string_;
        Elements elements_;
        Members members_;
    };
};

}  // namespace qor
