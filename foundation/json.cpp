#include "foundation/json.h"

#include "foundation/utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor {

namespace {

// The shared values are never destroyed, so a static destructor elsewhere
// that still reads a member at exit gets a live object.
const Json& shared_null() noexcept {
    static const Json* const value = new Json();
    return *value;
}

const Json::Elements& shared_empty_array() noexcept {
    static const Json::Elements* const value = new Json::Elements();
    return *value;
}

const Json::Members& shared_empty_object() noexcept {
    static const Json::Members* const value = new Json::Members();
    return *value;
}

constexpr char kTooDeep[] = "JSON 중첩 깊이가 허용 범위를 초과했습니다.";
constexpr char kNoValue[] = "JSON 값이 없습니다.";
constexpr char kBadLiteral[] = "JSON 리터럴이 올바르지 않습니다.";
constexpr char kBadNumber[] = "JSON 숫자가 올바르지 않습니다.";
constexpr char kKeyNotString[] = "JSON 키가 문자열이 아닙니다.";
constexpr char kDuplicateKey[] = "JSON 키가 중복되었습니다.";
constexpr char kBadSeparator[] = "JSON 구분자가 올바르지 않습니다.";
constexpr char kUnterminatedString[] = "JSON 문자열이 끝나지 않았습니다.";
constexpr char kControlInString[] = "JSON 문자열에 제어 문자가 있습니다.";
constexpr char kUnterminatedEscape[] = "JSON 이스케이프가 끝나지 않았습니다.";
constexpr char kUnknownEscape[] = "지원하지 않는 JSON 이스케이프입니다.";
constexpr char kShortUnicode[] = "JSON 유니코드 이스케이프가 짧습니다.";
constexpr char kBadUnicode[] = "JSON 유니코드 이스케이프가 올바르지 않습니다.";
constexpr char kBadSurrogate[] = "잘못된 UTF-16 서로게이트입니다.";
constexpr char kTrailingText[] = "JSON 뒤에 불필요한 문자가 있습니다.";

// A value may sit inside at most 63 arrays or objects; this also bounds the
// parser's recursion and so its stack use.
constexpr int kMaxDepth = 64;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Bytes that end a plain run inside a string, both when reading (quote,
// backslash, control byte) and when writing (the same three need escapes).
inline bool is_special(unsigned char c) noexcept { return c == '"' || c == '\\' || c < 0x20; }

// First special byte in [p, end), or end. Base64 payloads of several hundred
// KiB make this the hot loop of both directions, hence 16 bytes per step.
const char* find_special(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
            _mm_cmpeq_epi8(_mm_min_epu8(v, control_max), v));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    while (p < end && !is_special(static_cast<unsigned char>(*p))) ++p;
    return p;
}

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

inline int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Powers of ten that are exact in a double (10^22 is the largest).
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

class Parser {
public:
    Parser(const char* begin, const char* end) noexcept : p_(begin), end_(end) {}

    Json parse_text() {
        Json result;
        skip_whitespace();
        parse_value(result);
        skip_whitespace();
        if (p_ != end_) fail(kTrailingText);
        return result;
    }

private:
    void skip_whitespace() noexcept {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    void parse_value(Json& out) {
        if (depth_ == kMaxDepth) fail(kTooDeep);
        if (p_ == end_) fail(kNoValue);
        // A fault unwinds out of the whole parse, which discards this parser,
        // so the depth needs restoring only on the normal path.
        ++depth_;
        switch (*p_) {
            case '"': {
                ++p_;
                std::string text;
                read_string(text);
                out = Json(std::move(text));
                break;
            }
            case '[': parse_array(out); break;
            case '{': parse_object(out); break;
            case 't': read_literal("true", 4); out = Json(true); break;
            case 'f': read_literal("false", 5); out = Json(false); break;
            case 'n': read_literal("null", 4); out = Json(); break;
            default: out = Json(read_number()); break;
        }
        --depth_;
    }

    void read_literal(const char* word, std::size_t length) {
        if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
            fail(kBadLiteral);
        }
        p_ += length;
    }

    void parse_array(Json& out) {
        Json::Elements& elements = out.make_array();
        ++p_;
        skip_whitespace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return;
        }
        for (;;) {
            skip_whitespace();
            elements.emplace_back();
            parse_value(elements.back());
            skip_whitespace();
            if (p_ == end_) fail(kBadSeparator);
            const char c = *p_++;
            if (c == ']') return;
            if (c != ',') fail(kBadSeparator);
        }
    }

    void parse_object(Json& out) {
        Json::Members& members = out.make_object();
        ++p_;
        skip_whitespace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return;
        }
        std::string escaped_key;
        for (;;) {
            skip_whitespace();
            if (p_ == end_ || *p_ != '"') fail(kKeyNotString);
            ++p_;
            // Keys without escapes are looked up straight in the text.
            std::string_view key;
            const char* run_end = find_special(p_, end_);
            if (run_end < end_ && *run_end == '"') {
                key = std::string_view(p_, static_cast<std::size_t>(run_end - p_));
                p_ = run_end + 1;
            } else {
                escaped_key.clear();
                read_string(escaped_key);
                key = escaped_key;
            }
            skip_whitespace();
            if (p_ == end_ || *p_ != ':') fail(kBadSeparator);
            ++p_;
            skip_whitespace();

            // Texts our own writer made arrive in key order: try the end first.
            auto position = members.end();
            if (!members.empty() && !(std::prev(position)->first < key)) {
                position = members.lower_bound(key);
                if (position != members.end() && position->first == key) fail(kDuplicateKey);
            }
            auto inserted = members.emplace_hint(position, std::string(key), Json());
            parse_value(inserted->second);

            skip_whitespace();
            if (p_ == end_) fail(kBadSeparator);
            const char c = *p_++;
            if (c == '}') return;
            if (c != ',') fail(kBadSeparator);
        }
    }

    // Reads after the opening quote up to and including the closing one.
    void read_string(std::string& out) {
        for (;;) {
            const char* run_end = find_special(p_, end_);
            out.append(p_, static_cast<std::size_t>(run_end - p_));
            p_ = run_end;
            if (p_ == end_) fail(kUnterminatedString);
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) fail(kControlInString);
            read_escape(out);
        }
    }

    void read_escape(std::string& out) {
        ++p_;  // the backslash
        if (p_ == end_) fail(kUnterminatedEscape);
        const char c = *p_++;
        switch (c) {
            case '"': out.push_back('"'); return;
            case '\\': out.push_back('\\'); return;
            case '/': out.push_back('/'); return;
            case 'b': out.push_back('\b'); return;
            case 'f': out.push_back('\f'); return;
            case 'n': out.push_back('\n'); return;
            case 'r': out.push_back('\r'); return;
            case 't': out.push_back('\t'); return;
            case 'u': break;
            default: fail(kUnknownEscape);
        }
        std::uint32_t unit = read_hex4();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail(kBadSurrogate);
            p_ += 2;
            const std::uint32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail(kBadSurrogate);
            unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
        }
        append_utf8(out, unit);
    }

    std::uint32_t read_hex4() {
        if (end_ - p_ < 4) fail(kShortUnicode);
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int v = hex_value(p_[i]);
            if (v < 0) fail(kBadUnicode);
            unit = unit * 16 + static_cast<std::uint32_t>(v);
        }
        p_ += 4;
        return unit;
    }

    double read_number() {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;

        // Digits are gathered as they are checked so that most numbers of
        // the protocol (counters, ids, coordinates) skip from_chars.
        std::uint64_t mantissa = 0;
        int digits = 0;
        // The counters saturate so that a text of any length cannot overflow
        // them; the fast path below only takes counts that stayed exact.
        constexpr int kCountLimit = 1000000;
        auto take_digit = [&](char c) {
            if (digits < 19) mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            if (digits < kCountLimit) ++digits;
        };

        if (p_ == end_) fail(kBadNumber);
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && is_digit(*p_)) take_digit(*p_++);
        } else {
            fail(kBadNumber);
        }
        int fraction_digits = 0;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) fail(kBadNumber);
            while (p_ < end_ && is_digit(*p_)) {
                // Leading zeros of a fraction add no significant digit.
                if (digits == 0 && *p_ == '0') {
                    ++p_;
                } else {
                    take_digit(*p_++);
                }
                if (fraction_digits < kCountLimit) ++fraction_digits;
            }
        }
        int exponent = 0;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            bool exponent_negative = false;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exponent_negative = *p_++ == '-';
            if (p_ == end_ || !is_digit(*p_)) fail(kBadNumber);
            while (p_ < end_ && is_digit(*p_)) {
                if (exponent < kCountLimit) exponent = exponent * 10 + (*p_ - '0');
                ++p_;
            }
            if (exponent_negative) exponent = -exponent;
        }

        if (mantissa == 0 && digits <= 19) return negative ? -0.0 : 0.0;
        // An exact integer mantissa and an exact power of ten: one IEEE
        // operation rounds correctly.
        if (digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && fraction_digits < kCountLimit &&
            exponent > -kCountLimit && exponent < kCountLimit) {
            const int scale = exponent - fraction_digits;
            if (scale >= -22 && scale <= 22) {
                double value = static_cast<double>(mantissa);
                value = scale < 0 ? value / kExactPowers[-scale] : value * kExactPowers[scale];
                return negative ? -value : value;
            }
        }

        double value = 0;
        const auto [end, ec] = std::from_chars(start, p_, value, std::chars_format::general);
        if (ec != std::errc() || end != p_ || !std::isfinite(value)) fail(kBadNumber);
        return value;
    }

    const char* p_;
    const char* end_;
    int depth_ = 0;
};

// Writes into the output string's own storage through a cursor: the string
// is grown ahead (its size is the capacity in use) and cut to the cursor at
// the end, so each small piece costs a bounds check and a copy rather than a
// full append call.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out), pos_(out.size()) {}
    ~Writer() { out_.resize(pos_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(const Json& value) {
        switch (value.kind()) {
            case Json::Kind::null: put("null", 4); break;
            case Json::Kind::boolean: value.bool_or(false) ? put("true", 4) : put("false", 5); break;
            case Json::Kind::number: write_number(value.number_or(0)); break;
            case Json::Kind::string: write_string(*value.string_ptr()); break;
            case Json::Kind::array: {
                put('[');
                bool first = true;
                for (const Json& element : value.as_array()) {
                    if (!first) put(',');
                    first = false;
                    write(element);
                }
                put(']');
                break;
            }
            case Json::Kind::object: {
                put('{');
                bool first = true;
                for (const auto& [key, member] : value.as_object()) {
                    if (!first) put(',');
                    first = false;
                    write_string(key);
                    put(':');
                    write(member);
                }
                put('}');
                break;
            }
        }
    }

private:
    char* room(std::size_t n) {
        if (out_.size() - pos_ < n) out_.resize(std::max({out_.capacity(), out_.size() * 2, pos_ + n + 64}));
        return out_.data() + pos_;
    }
    void put(char c) {
        *room(1) = c;
        ++pos_;
    }
    void put(const char* data, std::size_t n) {
        // Large runs (Base64 payloads) go through append so that the new
        // storage is written once instead of zero-filled first.
        constexpr std::size_t kLargeRun = 4096;
        if (n >= kLargeRun && out_.size() - pos_ < n) {
            out_.resize(pos_);
            // Headroom for the rest of the document, so the small pieces after
            // the run do not move the whole text again.
            out_.reserve(std::max(pos_ + n + kLargeRun, out_.capacity() * 2));
            out_.append(data, n);
            pos_ = out_.size();
            return;
        }
        std::memcpy(room(n), data, n);
        pos_ += n;
    }

    void write_string(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        put('"');
        const char* p = text.data();
        const char* const end = p + text.size();
        for (;;) {
            const char* run_end = find_special(p, end);
            put(p, static_cast<std::size_t>(run_end - p));
            if (run_end == end) break;
            const unsigned char c = static_cast<unsigned char>(*run_end);
            switch (c) {
                case '"': put("\\\"", 2); break;
                case '\\': put("\\\\", 2); break;
                case '\b': put("\\b", 2); break;
                case '\f': put("\\f", 2); break;
                case '\n': put("\\n", 2); break;
                case '\r': put("\\r", 2); break;
                case '\t': put("\\t", 2); break;
                default: {
                    const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
                    put(escape, 6);
                }
            }
            p = run_end + 1;
        }
        put('"');
    }

    void write_number(double x) {
        constexpr std::size_t kMaxNumberText = 32;
        char* const buffer = room(kMaxNumberText);
        char* const limit = buffer + kMaxNumberText;
        // 2^63 as a double; the range below it converts to int64 exactly.
        constexpr double kTwo63 = 9223372036854775808.0;
        if (x == std::floor(x) && x >= -kTwo63 && x < kTwo63) {
            pos_ += static_cast<std::size_t>(std::to_chars(buffer, limit, static_cast<std::int64_t>(x)).ptr - buffer);
            return;
        }
        if (!std::isfinite(x)) {
            // JSON has no text for these; null keeps the output valid JSON.
            put("null", 4);
            return;
        }
        if (write_short_decimal(x)) return;
        // to_chars rather than printf: the same library code on both builds,
        // no locale, and the mingw C runtime's %g differs from glibc's.
        const char* text_end = std::to_chars(buffer, limit, x, std::chars_format::general, 15).ptr;
        const std::size_t length = static_cast<std::size_t>(text_end - buffer);
        // The last few doubles below DBL_MAX round up to 1.79769313486232e+308,
        // which lies beyond DBL_MAX and would be refused by every strict
        // reader, our own parser included; the digit below stays readable.
        constexpr std::string_view kAboveMax = "1.79769313486232e+308";
        if (std::string_view(buffer, length).ends_with(kAboveMax)) buffer[length - 6] = '1';
        pos_ += length;
    }

    // Values such as 4.7 or 0.125 (ratings, scales, seconds) written without
    // the general conversion: when m / 10^k with m below 10^15 rounds back to
    // x, it lies within half an ulp of x, closer than half a unit in the 15th
    // digit for any normal double, so it is exactly what %.15g prints. Fixed
    // notation needs the value in [1e-4, 1e15).
    bool write_short_decimal(double x) {
        constexpr int kMaxFractionDigits = 8;
        const double magnitude = std::fabs(x);
        if (!(magnitude >= 1e-4 && magnitude < 1e15)) return false;
        for (int k = 1; k <= kMaxFractionDigits; ++k) {
            const double scaled = std::nearbyint(magnitude * kExactPowers[k]);
            if (scaled >= 1e15) return false;
            if (scaled / kExactPowers[k] != magnitude) continue;
            // k is the smallest that fits, so m does not end in a zero.
            char digits[20];
            const std::int64_t m = static_cast<std::int64_t>(scaled);
            const int count = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
            char* p = room(32);
            char* const start = p;
            if (x < 0) *p++ = '-';
            if (count <= k) {
                *p++ = '0';
                *p++ = '.';
                for (int i = count; i < k; ++i) *p++ = '0';
                std::memcpy(p, digits, static_cast<std::size_t>(count));
                p += count;
            } else {
                std::memcpy(p, digits, static_cast<std::size_t>(count - k));
                p += count - k;
                *p++ = '.';
                std::memcpy(p, digits + count - k, static_cast<std::size_t>(k));
                p += k;
            }
            pos_ += static_cast<std::size_t>(p - start);
            return true;
        }
        return false;
    }

    std::string& out_;
    std::size_t pos_;
};

}  // namespace

Json::Json() noexcept : kind_(Kind::null) {}
Json::Json(std::nullptr_t) noexcept : kind_(Kind::null) {}
Json::Json(bool value) noexcept : kind_(Kind::boolean), boolean_(value) {}
Json::Json(double value) noexcept : kind_(Kind::number), number_(value) {}
Json::Json(int value) noexcept : Json(static_cast<double>(value)) {}
Json::Json(unsigned value) noexcept : Json(static_cast<double>(value)) {}
Json::Json(long value) noexcept : Json(static_cast<double>(value)) {}
Json::Json(unsigned long value) noexcept : Json(static_cast<double>(value)) {}
Json::Json(long long value) noexcept : Json(static_cast<double>(value)) {}
Json::Json(unsigned long long value) noexcept : Json(static_cast<double>(value)) {}
Json::Json(const char* text) : kind_(Kind::string) {
    new (&string_) std::string(text != nullptr ? text : "");
}
Json::Json(std::string text) noexcept : kind_(Kind::string) { new (&string_) std::string(std::move(text)); }
Json::Json(std::string_view text) : kind_(Kind::string) { new (&string_) std::string(text); }
Json::Json(Members members) noexcept : kind_(Kind::object) { new (&members_) Members(std::move(members)); }
Json::Json(Elements elements) noexcept : kind_(Kind::array) { new (&elements_) Elements(std::move(elements)); }

Json::Json(std::initializer_list<std::pair<std::string_view, Json>> pairs) : kind_(Kind::object) {
    new (&members_) Members();
    for (const auto& [key, value] : pairs) {
        auto position = members_.end();
        if (!members_.empty() && !(std::prev(position)->first < key)) {
            position = members_.lower_bound(key);
            if (position != members_.end() && position->first == key) continue;
        }
        members_.emplace_hint(position, std::string(key), value);
    }
}

Json::Json(const Json& other) : kind_(Kind::null) { copy_from(other); }
Json::Json(Json&& other) noexcept : kind_(Kind::null) { move_from(std::move(other)); }

Json& Json::operator=(const Json& other) {
    if (this != &other) {
        Json copy(other);
        destroy();
        move_from(std::move(copy));
    }
    return *this;
}

Json& Json::operator=(Json&& other) noexcept {
    if (this != &other) {
        destroy();
        move_from(std::move(other));
    }
    return *this;
}

Json::~Json() { destroy(); }

void Json::destroy() noexcept {
    switch (kind_) {
        case Kind::string: string_.~basic_string(); break;
        case Kind::array: elements_.~Elements(); break;
        case Kind::object: members_.~Members(); break;
        default: break;
    }
    kind_ = Kind::null;
}

// Expects *this to be null.
void Json::copy_from(const Json& other) {
    switch (other.kind_) {
        case Kind::null: break;
        case Kind::boolean: boolean_ = other.boolean_; break;
        case Kind::number: number_ = other.number_; break;
        case Kind::string: new (&string_) std::string(other.string_); break;
        case Kind::array: new (&elements_) Elements(other.elements_); break;
        case Kind::object: new (&members_) Members(other.members_); break;
    }
    kind_ = other.kind_;
}

// Expects *this to be null; leaves the source null.
void Json::move_from(Json&& other) noexcept {
    switch (other.kind_) {
        case Kind::null: break;
        case Kind::boolean: boolean_ = other.boolean_; break;
        case Kind::number: number_ = other.number_; break;
        case Kind::string: new (&string_) std::string(std::move(other.string_)); break;
        case Kind::array: new (&elements_) Elements(std::move(other.elements_)); break;
        case Kind::object: new (&members_) Members(std::move(other.members_)); break;
    }
    kind_ = other.kind_;
    other.destroy();
}

const Json& Json::get(std::string_view key) const noexcept {
    if (kind_ != Kind::object) return shared_null();
    const auto it = members_.find(key);
    return it == members_.end() ? shared_null() : it->second;
}

bool Json::contains(std::string_view key) const noexcept {
    return kind_ == Kind::object && members_.find(key) != members_.end();
}

const Json::Elements& Json::as_array() const noexcept {
    return kind_ == Kind::array ? elements_ : shared_empty_array();
}

const Json::Members& Json::as_object() const noexcept {
    return kind_ == Kind::object ? members_ : shared_empty_object();
}

bool Json::bool_or(bool fallback) const noexcept { return kind_ == Kind::boolean ? boolean_ : fallback; }

double Json::number_or(double fallback) const noexcept { return kind_ == Kind::number ? number_ : fallback; }

int Json::int_or(int fallback) const noexcept {
    if (kind_ != Kind::number) return fallback;
    const double truncated = std::trunc(number_);
    // The negated test also sends NaN to INT32_MIN.
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) return INT_MIN;
    return static_cast<int>(truncated);
}

std::string Json::string_or(std::string fallback) const {
    return kind_ == Kind::string ? string_ : std::move(fallback);
}

const std::string* Json::string_ptr() const noexcept { return kind_ == Kind::string ? &string_ : nullptr; }

Json& Json::operator[](std::string key) {
    Members& members = make_object();
    auto position = members.lower_bound(key);
    if (position != members.end() && position->first == key) return position->second;
    return members.emplace_hint(position, std::move(key), Json())->second;
}

Json::Elements& Json::make_array() {
    if (kind_ != Kind::array) {
        destroy();
        new (&elements_) Elements();
        kind_ = Kind::array;
    }
    return elements_;
}

Json::Members& Json::make_object() {
    if (kind_ != Kind::object) {
        destroy();
        new (&members_) Members();
        kind_ = Kind::object;
    }
    return members_;
}

Json Json::parse(std::string_view text) {
    Parser parser(text.data(), text.data() + text.size());
    return parser.parse_text();
}

std::string Json::dump() const {
    std::string out;
    out.reserve(256);
    dump_to(out);
    return out;
}

void Json::dump_to(std::string& out) const {
    Writer writer(out);
    writer.write(*this);
}

bool operator==(const Json& a, const Json& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Json::Kind::null: return true;
        case Json::Kind::boolean: return a.boolean_ == b.boolean_;
        case Json::Kind::number: return a.number_ == b.number_;
        case Json::Kind::string: return a.string_ == b.string_;
        case Json::Kind::array: return a.elements_ == b.elements_;
        case Json::Kind::object: return a.members_ == b.members_;
    }
    return false;
}

}  // namespace qor
