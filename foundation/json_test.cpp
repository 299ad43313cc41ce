/*
 * Pins what callers can observe of the Json value type, its parser and its writer, down to exact
 * error texts and output bytes. Fixed tables cover the edge cases; numbers also go through seeded
 * random generators whose results are compared with the C library on non-Windows builds and folded
 * into digests checked on every build. The last tests join both halves by writing a value, reading
 * it back and comparing. Tests build their own values, so their order does not matter, but the
 * digests depend on the exact sequence of random draws.
 */
#include "foundation/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

using namespace std::string_literals;

// Turns a parse into a comparable string. Accepted text gives "(parsed)", which equals none of the
// messages, so a missing fault shows up as a readable mismatch. An exception not derived from
// std::runtime_error escapes and fails the test.
std::string parse_error(std::string_view text) {
    try {
        Json::parse(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(parsed)";
}

// Digests of the results, taken from the native build where every value was
// also checked against glibc.
constexpr std::uint64_t kParsedDigest = 1768466965068756165ull;
// Both digests hold only for the seeds, counts and order of draws in the generators below.
// Changing one of these changes the digest even when parser and writer are correct.
constexpr std::uint64_t kWrittenDigest = 1021759871532065174ull;

// Wraps inner in depth pairs of brackets: depth 2 with "1" gives [[1]]. With an empty inner the
// innermost array is itself the last level.
std::string nested_arrays(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

// ---- value ----------------------------------------------------------------

TEST(JsonValue, PairListKeepsFirstValueAndSortsKeys) {
    // The later "b" is dropped, leaving two members. The parser is stricter and refuses a repeated
    // key.
    const Json v{{"b", 1}, {"a", 2}, {"b", 3}};
    EXPECT_EQ(v.dump(), R"({"a":2,"b":1})");
    EXPECT_EQ(v.as_object().size(), 2u);
}

TEST(JsonValue, KeysSortByUnsignedBytes) {
    Json v;
    // The first v[key] turns the null into an object. If bytes were compared as signed char, 0xC3
    // would be negative and its key would sort before "B".
    for (const char* key : {"aa", "a", "\xC3\xA9", "B", "", "z"}) v[key] = true;
    std::vector<std::string> keys;
    for (const auto& [key, value] : v.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "aa", "z", "\xC3\xA9"}));
}

TEST(JsonValue, ReadingTheWrongKindGivesSharedValuesOrFallback) {
    const Json kinds[] = {Json(), Json(true), Json(5), Json("x"), Json(Json::Elements{Json(1)})};
    // The reference outlives the temporary it was read from, which is valid because a missing
    // member yields one shared null. Addresses are compared below, so returning a fresh null would
    // fail.
    const Json& shared_null = Json().get("x");
    for (const Json& v : kinds) {
        EXPECT_EQ(&v.get("x"), &shared_null);
        EXPECT_FALSE(v.contains("x"));
        EXPECT_TRUE(v.as_object().empty());
        EXPECT_EQ(&v.as_object(), &Json(1).as_object());
    }
    EXPECT_EQ(&Json("s").as_array(), &Json().as_array());
    EXPECT_TRUE(Json().get("x").is_null());

    // Kinds are not converted into each other: the number 1 is not true, and the text "5" is not a
    // number, so the fallback comes back.
    EXPECT_FALSE(Json(1).bool_or(false));
    EXPECT_FALSE(Json("true").bool_or(false));
    EXPECT_TRUE(Json(true).bool_or(false));
    EXPECT_EQ(Json(5).string_or("x"), "x");
    EXPECT_EQ(Json("s").string_or("x"), "s");
    EXPECT_EQ(Json("5").number_or(1.5), 1.5);
    EXPECT_EQ(Json(5).string_ptr(), nullptr);
    ASSERT_NE(Json("s").string_ptr(), nullptr);

    const Json object{{"k", "v"}};
    EXPECT_TRUE(object.contains("k"));
    EXPECT_EQ(object.get("k").string_or(""), "v");
    EXPECT_EQ(&object.get("missing"), &shared_null);
}

TEST(JsonValue, IntOrTruncatesAndRefusesOutOfRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int out;
    } cases[] = {
        {3.9, 3},
        {-3.9, -3},
        {-0.5, 0},
        {2147483647.0, INT_MAX},
        {2147483647.9, INT_MAX},
        {-2147483648.0, INT_MIN},
        {-2147483648.5, INT_MIN},
        {2147483648.0, INT_MIN},
        {3000000000.0, INT_MIN},
        {-2147483649.0, INT_MIN},
        {1e300, INT_MIN},
        {inf, INT_MIN},
        {-inf, INT_MIN},
        {nan, INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(Json(c.in).int_or(7), c.out) << c.in;
    EXPECT_EQ(Json("5").int_or(7), 7);
    EXPECT_EQ(Json().int_or(7), 7);
}

TEST(JsonValue, IntegerConstructorsGiveNumbers) {
    EXPECT_EQ(Json(3000000000u).number_or(0), 3000000000.0);
    EXPECT_EQ(Json(-1LL).number_or(0), -1.0);
    // 2^64 - 1 needs 64 significant bits and a double has 53, so the stored value is the nearest
    // double, 2^64.
    EXPECT_EQ(Json(std::numeric_limits<unsigned long long>::max()).number_or(0), 18446744073709551616.0);
    // A null character pointer becomes an empty string, not a null value: string_or returns "" and
    // not the fallback. A bare nullptr, next, does give null.
    EXPECT_EQ(Json(static_cast<const char*>(nullptr)).string_or("x"), "");
    EXPECT_TRUE(Json(nullptr).is_null());
    EXPECT_EQ(Json(std::string_view("ab")).kind(), Json::Kind::string);
    // Pins the number behind the object kind, so adding or reordering kinds ahead of it fails
    // here.
    EXPECT_EQ(static_cast<int>(Json(Json::Members{}).kind()), 5);
}

TEST(JsonValue, IndexOperatorReplacesNonObjectsAndKeepsExistingMembers) {
    Json v(5);
    // The bare index already has an effect: it discards the 5, makes v an object and adds "k" as
    // null. Reads that must not change the value go through get.
    v["k"];
    EXPECT_EQ(v.dump(), R"({"k":null})");

    Json o{{"k", 1}, {"m", 2}};
    Json& member = o["k"];
    EXPECT_EQ(member.number_or(0), 1);
    EXPECT_EQ(o.dump(), R"({"k":1,"m":2})");
    // The outer index adds "a" as null, and the inner one turns that null into an object before
    // "b" is stored.
    o["a"]["b"] = "c";
    EXPECT_EQ(o.dump(), R"({"a":{"b":"c"},"k":1,"m":2})");
}

// A repeated make_array keeps the elements, so the second push yields [1,2]. On another kind it
// discards the content, which is why the final call leaves an empty array and not the two members.
TEST(JsonValue, MakeArrayAndMakeObjectConvertOnlyOtherKinds) {
    Json v("text");
    v.make_array().push_back(Json(1));
    v.make_array().push_back(Json(2));
    EXPECT_EQ(v.dump(), "[1,2]");
    v.make_object()["x"] = true;
    v.make_object()["y"] = false;
    EXPECT_EQ(v.dump(), R"({"x":true,"y":false})");
    v.make_array();
    EXPECT_EQ(v.dump(), "[]");
}

TEST(JsonValue, CopyIsDeepAndMoveLeavesAValidSource) {
    Json a{{"list", Json(Json::Elements{Json("x"), Json(Json::Members{})})}};
    Json b = a;
    // Changes a nested array in the copy; a copy that shared its children would show the 3 in a as
    // well.
    b["list"].make_array().push_back(Json(3));
    EXPECT_EQ(a.dump(), R"({"list":["x",{}]})");
    EXPECT_EQ(b.dump(), R"({"list":["x",{},3]})");

    Json c = std::move(b);
    EXPECT_EQ(c.dump(), R"({"list":["x",{},3]})");
    // A moved-from value must stay usable, but its content is deliberately left open here.
    EXPECT_NO_THROW(b.dump());
    b = c;
    EXPECT_EQ(b, c);
    Json& self = b;
    b = self;
    EXPECT_EQ(b, c);
    // Self-move must keep the content. Standard containers promise only a valid, unspecified state
    // after it, so a plain member-wise move would not be enough.
    b = std::move(self);
    EXPECT_EQ(b, c);
}

TEST(JsonValue, StringsKeepNulAndInvalidUtf8Bytes) {
    // The length 5 keeps the NUL and what follows it; without it the string would end after "a".
    const std::string bytes("a\0b\xFF\xC3", 5);
    const Json v(bytes);
    EXPECT_EQ(*v.string_ptr(), bytes);
    // The NUL is escaped, but bytes that are not valid UTF-8 are written as they are, so the
    // output is valid UTF-8 only if the strings were.
    EXPECT_EQ(v.dump(), "\"a\\u0000b\xFF\xC3\"");
    EXPECT_EQ(Json::parse(v.dump()), v);
    Json keyed;
    keyed[std::string("k\0z", 3)] = 1;
    EXPECT_TRUE(keyed.contains(std::string_view("k\0z", 3)));
    EXPECT_FALSE(keyed.contains("k"));
}

TEST(JsonValue, EqualityComparesKindAndContent) {
    // The two zeros must be equal because the writer drops the sign: -0.0 is written as "0" and
    // reads back as positive zero.
    EXPECT_EQ(Json(0.0), Json(-0.0));
    EXPECT_NE(Json(0), Json(false));
    EXPECT_NE(Json(), Json(Json::Elements{}));
    EXPECT_NE(Json(Json::Elements{}), Json(Json::Members{}));
    EXPECT_NE((Json{{"a", 1}}), (Json{{"a", 2}}));
    EXPECT_NE((Json{{"a", 1}}), (Json{{"b", 1}}));
}

// ---- parser ---------------------------------------------------------------

constexpr char kTooDeep[] = "JSON 중첩 깊이가 허용 범위를 초과했습니다.";
// Given when the text ends where a value should begin, as in "[1," or a text of blanks.
constexpr char kNoValue[] = "JSON 값이 없습니다.";
constexpr char kBadLiteral[] = "JSON 리터럴이 올바르지 않습니다.";
// Also the answer for a character that can start no value: a form feed, the "T" of True, or the
// "]" after a trailing comma all end up here.
constexpr char kBadNumber[] = "JSON 숫자가 올바르지 않습니다.";
constexpr char kKeyNotString[] = "JSON 키가 문자열이 아닙니다.";
constexpr char kDuplicateKey[] = "JSON 키가 중복되었습니다.";
// Covers a missing colon as well as a missing comma or closing bracket.
constexpr char kBadSeparator[] = "JSON 구분자가 올바르지 않습니다.";
constexpr char kUnterminatedString[] = "JSON 문자열이 끝나지 않았습니다.";
constexpr char kControlInString[] = "JSON 문자열에 제어 문자가 있습니다.";
constexpr char kUnterminatedEscape[] = "JSON 이스케이프가 끝나지 않았습니다.";
constexpr char kUnknownEscape[] = "지원하지 않는 JSON 이스케이프입니다.";
constexpr char kShortUnicode[] = "JSON 유니코드 이스케이프가 짧습니다.";
constexpr char kBadUnicode[] = "JSON 유니코드 이스케이프가 올바르지 않습니다.";
// Raised for a high half without a low half after it. A lone low half is accepted and encoded as
// three bytes.
constexpr char kBadSurrogate[] = "잘못된 UTF-16 서로게이트입니다.";
constexpr char kTrailingText[] = "JSON 뒤에 불필요한 문자가 있습니다.";

TEST(JsonParse, FaultsGiveTheirExactMessage) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", kNoValue},
        {" \t\r\n", kNoValue},
        {"[", kNoValue},
        {"[1,", kNoValue},
        {R"({"a":)", kNoValue},
        {R"({"a": )", kNoValue},
        {"\f{}", kBadNumber},
        {"\xEF\xBB\xBF{}", kBadNumber},
        {"{} \f", kTrailingText},
        {"{}"s + '\0', kTrailingText},
        {"truex", kTrailingText},
        {"[truex]", kBadSeparator},
        {"tru", kBadLiteral},
        {"t", kBadLiteral},
        {"nul", kBadLiteral},
        {"fals", kBadLiteral},
        {"nulL", kBadLiteral},
        {"True", kBadNumber},
        {"01", kTrailingText},
        {"[01]", kBadSeparator},
        {"1.", kBadNumber},
        {".5", kBadNumber},
        {"+1", kBadNumber},
        {"1e", kBadNumber},
        {"1e+", kBadNumber},
        {"1E-", kBadNumber},
        {"-", kBadNumber},
        {"-a", kBadNumber},
        {"--1", kBadNumber},
        {"1.e5", kBadNumber},
        {"-.5", kBadNumber},
        {"[1,]", kBadNumber},
        {"1e400", kBadNumber},
        {"-1e400", kBadNumber},
        {"1e-400", kBadNumber},
        {"2e-324", kBadNumber},
        {"1.7976931348623159e308", kBadNumber},
        {"1" + std::string(400, '0'), kBadNumber},
        {"0." + std::string(400, '0') + "1e-10", kBadNumber},
        {"0." + std::string(99990, '0') + "1e10000000", kBadNumber},
        {"NaN", kBadNumber},
        {"Infinity", kBadNumber},
        {"-Infinity", kBadNumber},
        {"[1 2]", kBadSeparator},
        {"[1", kBadSeparator},
        {"[1:2]", kBadSeparator},
        {"{", kKeyNotString},
        {"{,}", kKeyNotString},
        {R"({"a":1,})", kKeyNotString},
        {"{a:1}", kKeyNotString},
        {"{'a':1}", kKeyNotString},
        {R"({"a" 1})", kBadSeparator},
        {R"({"a")", kBadSeparator},
        {R"({"a":1)", kBadSeparator},
        {R"({"a":1 "b":2})", kBadSeparator},
        {R"({"a":1])", kBadSeparator},
        {R"({"a":1,"a":2})", kDuplicateKey},
        {R"({"a":1,"\u0061":x})", kDuplicateKey},
        {R"({"b":{"a":1},"c":2,"b":[})", kDuplicateKey},
        {R"("abc)", kUnterminatedString},
        {R"({"abc)", kUnterminatedString},
        {"\"a\tb\"", kControlInString},
        {"\"a\nb\"", kControlInString},
        {"\"a"s + '\0' + "b\"", kControlInString},
        {"\"\x1F\"", kControlInString},
        {R"("a\)", kUnterminatedEscape},
        {R"("\x")", kUnknownEscape},
        {R"("\U0041")", kUnknownEscape},
        {R"("\')", kUnknownEscape},
        {R"("\u12")", kShortUnicode},
        {R"("\u12)", kShortUnicode},
        {R"("\u12g4")", kBadUnicode},
        {R"("\u 123")", kBadUnicode},
        {R"("\ud83d")", kBadSurrogate},
        {R"("\ud83d)", kBadSurrogate},
        {R"("\ud83dx")", kBadSurrogate},
        {R"("\ud83d\u0041")", kBadSurrogate},
        {R"("\ud83d\ud83d")", kBadSurrogate},
        {R"("\ud83d\n")", kBadSurrogate},
        {R"("\ud83d\u00)", kShortUnicode},
        {R"("\ud83d\u00zz")", kBadUnicode},
        {R"({"a":1} {})", kTrailingText},
        {"[] ]", kTrailingText},
        {nested_arrays(65), kTooDeep},
        {nested_arrays(64, "1"), kTooDeep},
        {nested_arrays(64, R"("a")"), kTooDeep},
        {nested_arrays(10000), kTooDeep},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// Results are compared through dump, so the expected text also carries the writer's rules: sorted
// keys, no sign on zero, and 15 digits outside the integer range. A scalar counts as a nesting
// level, so "1" fits inside 63 arrays, while 64 arrays pass only when the innermost is empty.
TEST(JsonParse, AcceptedTextsAndWhatTheyHold) {
    const struct {
        std::string text;
        std::string dump;
    } cases[] = {
        {" \t\r\n{\"a\" : [ 1 , true , null ] }\r\n\t ", R"({"a":[1,true,null]})"},
        {"[]", "[]"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {R"({"":0})", R"({"":0})"},
        {"\"\"", "\"\""},
        {"-0", "0"},
        {"0e-400", "0"},
        {"-0.0e+999", "0"},
        {"1E2", "100"},
        {"1e+2", "100"},
        {"12.5e-1", "1.25"},
        {"1234567890123456", "1234567890123456"},
        {"123456789012345678", "123456789012345680"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.7976931348623157e308", "1.79769313486231e+308"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {R"("\uDBFF\uDFFF")", "\"\xF4\x8F\xBF\xBF\""},
        {R"("\ude00")", "\"\xED\xB8\x80\""},
        {R"("\udc00x")", "\"\xED\xB0\x80x\""},
        {R"("a\u0000b")", "\"a\\u0000b\""},
        {"\"\x7F\x80\xFF\xC3\"", "\"\x7F\x80\xFF\xC3\""},
        {R"({"b":1,"a":2,"aa":3,"B":4})", R"({"B":4,"a":2,"aa":3,"b":1})"},
        {R"({"a":{"a":{"a":1}},"b":[[],{}]})", R"({"a":{"a":{"a":1}},"b":[[],{}]})"},
        {nested_arrays(64), nested_arrays(64)},
        {nested_arrays(63, "1"), nested_arrays(63, "1")},
        {nested_arrays(63, "[],[],[]"), nested_arrays(63, "[],[],[]")},
    };
    for (const auto& c : cases) {
        // Catching inside the loop reports a refused text by name and lets the remaining rows run.
        try {
            EXPECT_EQ(Json::parse(c.text).dump(), c.dump) << c.text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

TEST(JsonParse, DepthLimitCountsObjectsAndArraysAlike) {
    std::string deep;
    // Each round opens an object and an array, so 32 rounds reach exactly 64 levels; one more
    // value inside is the 65th.
    for (int i = 0; i < 32; ++i) deep += R"({"a":[)";
    std::string closing;
    for (int i = 0; i < 32; ++i) closing += "]}";
    EXPECT_NO_THROW(Json::parse(deep + closing));
    EXPECT_EQ(parse_error(deep + "1" + closing), kTooDeep);
    EXPECT_EQ(parse_error(deep + "[]" + closing), kTooDeep);
    // A fault leaves nothing behind for the next text.
    EXPECT_NO_THROW(Json::parse(nested_arrays(64)));
}

// 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the even neighbour ending
// in 992; the value ending in 995 is also a tie and goes up to 996. 3e-324 is more than half the
// smallest double, so it rounds up to that and is not refused.
TEST(JsonParse, NumbersConvertCorrectlyRounded) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0", 0.0},
        {"5e-324", std::numeric_limits<double>::denorm_min()},
        {"3e-324", std::numeric_limits<double>::denorm_min()},
        {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"0.1", 0.1},
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740995", 9007199254740996.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.30000000000000004", 0.30000000000000004},
        {"1e22", 1e22},
        {"1e23", 1e23},
        {"8.988465674311579e307", 8.988465674311579e307},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
        {"-1.5", -1.5},
    };
    for (const auto& c : cases) {
        const double got = Json::parse(c.text).number_or(-1);
        // Bits are compared because == would accept a zero of the wrong sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.value)) << c.text;
    }
    // Long digit runs and long exponents together: counts beyond any cap.
    EXPECT_EQ(Json::parse("0." + std::string(999990, '0') + "1e1000000").number_or(0), 1e9);
    // A 1 with 999999 zeros is 1e999999, and the exponent -999990 brings it back to 1e9. Digit
    // count and exponent must be combined before either is judged too large.
    EXPECT_EQ(Json::parse("1" + std::string(999999, '0') + "e-999990").number_or(0), 1e9);
    EXPECT_TRUE(std::signbit(Json::parse("-0").number_or(1)));
    EXPECT_TRUE(std::signbit(Json::parse("-0.0e5").number_or(1)));
}

// Decimal texts from a fixed seed covering the fast integer path (up to 19
// digits, small exponents) and the general conversion.
std::vector<std::string> random_number_texts(int count) {
    // The standard fixes the output of mt19937_64 but not that of the library distributions, so
    // the draws are reduced with % to give the same texts on both builds.
    std::mt19937_64 rng(20240611);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string t;
        if (rng() % 3 == 0) t += '-';
        const int int_digits = 1 + static_cast<int>(rng() % 20);
        // The first digit is 1 to 9, since the parser refuses a leading zero.
        t += static_cast<char>('1' + rng() % 9);
        for (int d = 1; d < int_digits; ++d) t += static_cast<char>('0' + rng() % 10);
        if (rng() % 2) {
            t += '.';
            const int frac_digits = 1 + static_cast<int>(rng() % 20);
            for (int d = 0; d < frac_digits; ++d) t += static_cast<char>('0' + rng() % 10);
        }
        // Exponents run from -40 to 39, so the values stay far from overflow and underflow and
        // none is refused.
        if (rng() % 2) t += "e" + std::to_string(static_cast<int>(rng() % 80) - 40);
        texts.push_back(t);
    }
    return texts;
}

// The Windows build has no correctly rounded C library to compare with, so
// the native build checks the parser against glibc's strtod (correctly
// rounded, written by nobody here) and both builds check a digest of the
// same results: the mingw library's from_chars must agree bit for bit.
std::uint64_t fold(std::uint64_t digest, std::string_view bytes) {
    // An FNV-1a step: xor in the byte, then multiply, with unsigned wrap-around. The bytes are
    // taken as unsigned because a negative char would be sign-extended and disturb the upper bits.
    // Callers pass the result back in, so the order of the results counts too.
    for (unsigned char c : bytes) digest = (digest ^ c) * 0x100000001B3ull;
    return digest;
}
constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

TEST(JsonParse, NumbersMatchACorrectlyRoundedReference) {
    std::uint64_t digest = kFnvStart;
    for (const std::string& t : random_number_texts(20000)) {
        const double got = Json::parse(t).number_or(0);
#if !defined(_WIN32)
        const double expected = std::strtod(t.c_str(), nullptr);
        // Stops at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << t;
#endif
        const auto bits = std::bit_cast<std::uint64_t>(got);
        // Folds the eight bytes in memory order, so the expected digest applies to little-endian
        // machines.
        digest = fold(digest, std::string_view(reinterpret_cast<const char*>(&bits), sizeof bits));
    }
    EXPECT_EQ(digest, kParsedDigest);
}

// ---- writer ---------------------------------------------------------------

TEST(JsonWrite, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    // Integral values in the long long range are written in full, others with 15 significant
    // digits. 9223372036854774784 is the largest double below 2^63, and 2^63 itself already takes
    // the exponent form. DBL_MAX would round up to 1.79769313486232e+308, which is too large to
    // read back, so it is written with a final 1.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {5, "5"},
        {-0.0, "0"},
        {1e18, "1000000000000000000"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854774784.0, "9223372036854774784"},
        {9223372036854775808.0, "9.22337203685478e+18"},
        {-9223372036854777856.0, "-9.22337203685478e+18"},
        {1e19, "1e+19"},
        {0.5, "0.5"},
        {-1.5, "-1.5"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {0.1 + 0.2, "0.3"},
        {123456.789, "123456.789"},
        {99999999999999.9, "99999999999999.9"},
        {999999999999999.9, "1e+15"},
        {1e15 + 0.5, "1e+15"},
        {1e100, "1e+100"},
        {1.25e-300, "1.25e-300"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
        {std::numeric_limits<double>::max(), "1.79769313486231e+308"},
        {-std::numeric_limits<double>::max(), "-1.79769313486231e+308"},
        {1.797693134862315e308, "1.79769313486231e+308"},
        {1.79769313486231e308, "1.79769313486231e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Json(c.value).dump(), c.text) << c.value;
}

// Doubles of every shape from a fixed seed, built without libm so both
// builds see the same values: raw bit patterns, integers scaled by powers of
// two, and short decimals such as 4.7 or -0.0125 (the common case).
std::vector<double> random_doubles(int count) {
    // Powers of ten up to 1e22 are exact doubles, so the divisor adds no rounding error of its
    // own.
    constexpr double kPowers[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};
    std::mt19937_64 rng(7);
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        // Drawn on every round, even when a branch below replaces it; skipping it would shift all
        // later draws and change the digest.
        double x = std::bit_cast<double>(rng());
        if (i % 3 == 1) {
            // The biased exponent runs from 963 to 1142, giving magnitudes from 2^-60 up to just
            // under 2^120, on both sides of the 2^63 integer limit.
            const std::uint64_t exponent = 1023 - 60 + rng() % 180;
            // The mask keeps the sign and the 52 fraction bits and clears the exponent field for
            // the new one.
            x = std::bit_cast<double>((rng() & 0x800FFFFFFFFFFFFFull) | (exponent << 52));
        } else if (i % 3 == 2) {
            std::uint64_t limit = 10;
            for (int d = static_cast<int>(rng() % 16); d > 0; --d) limit *= 10;
            x = static_cast<double>(rng() % limit) / kPowers[rng() % 12];
            if (rng() % 2) x = -x;
        }
        // Raw patterns can be NaN or infinite. Dropping them means the list may be shorter than
        // count.
        if (std::isfinite(x)) values.push_back(x);
    }
    return values;
}

// Native: the writer is glibc's "%.15g" (and "%lld" for the integer range),
// except just below DBL_MAX. Both builds: the same digest, so the mingw
// library's to_chars writes exactly what glibc would.
TEST(JsonWrite, NumbersMatchGlibcPrintfOnBothBuilds) {
    std::uint64_t digest = kFnvStart;
    for (const double x : random_doubles(60000)) {
        const std::string text = Json(x).dump();
#if !defined(_WIN32)
        char expected[64];
        // The bound keeps the cast to long long defined. A negative zero passes too, and %lld
        // prints it as "0", just as the writer does.
        if (x == std::floor(x) && std::fabs(x) < 9223372036854775808.0) {
            std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(x));
        } else {
            std::snprintf(expected, sizeof expected, "%.15g", x);
        }
        // Above this limit printf would round up past DBL_MAX and the writer does not, so the
        // comparison is skipped; the text still enters the digest.
        if (std::fabs(x) < 1.797693134862315e308) {
            ASSERT_EQ(text, expected) << std::hexfloat << x;
        }
#endif
        digest = fold(digest, text);
    }
    EXPECT_EQ(digest, kWrittenDigest);
}

TEST(JsonWrite, StringEscapes) {
    EXPECT_EQ(Json("\x01\x1F/\x7F").dump(), "\"\\u0001\\u001f/\x7F\"");
    EXPECT_EQ(Json("\"\\\b\f\n\r\t\x0B").dump(), R"("\"\\\b\f\n\r\t\u000b")");
    EXPECT_EQ(Json("\xC3\xA9\xFF").dump(), "\"\xC3\xA9\xFF\"");
}

// The writer and the reader scan plain runs in blocks; a special byte at
// every position of strings around the block sizes must still be seen.
TEST(JsonWrite, SpecialBytesAtEveryPositionRoundTrip) {
    // A byte-by-byte model to compare the block scan with. It knows only the four special bytes
    // used below, so a new one in the loop needs a branch here as well.
    const auto reference_escape = [](const std::string& s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == 0x01) out += "\\u0001";
            else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    // Lengths 1 to 48 have 1176 positions, each tried with four special bytes, so a special byte
    // falls at the start, middle and end of a block and in the tail.
    for (std::size_t length = 1; length <= 48; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (char special : {'"', '\\', '\n', '\x01'}) {
                std::string s(length, 'x');
                s[at] = special;
                const std::string text = Json(s).dump();
                ASSERT_EQ(text, reference_escape(s)) << length << " " << at;
                ASSERT_EQ(*Json::parse(text).string_ptr(), s);
                // Only the control bytes give this fault when unescaped. A raw quote would end the
                // string and a raw backslash would start an escape.
                if (special == '\n' || special == '\x01') {
                    std::string raw = "\"" + s + "\"";
                    ASSERT_EQ(parse_error(raw), kControlInString) << length << " " << at;
                }
            }
        }
    }
}

TEST(JsonWrite, ObjectsInKeyOrderAndCompact) {
    Json v;
    v["b"] = Json(Json::Elements{Json(true), Json()});
    v["a"] = Json(Json::Members{});
    EXPECT_EQ(v.dump(), R"({"a":{},"b":[true,null]})");
    EXPECT_EQ(Json().dump(), "null");
    EXPECT_EQ(Json(false).dump(), "false");
    std::string out = "x";
    // dump_to appends, so the "x" already in the buffer must survive.
    Json(1).dump_to(out);
    EXPECT_EQ(out, "x1");
}

TEST(JsonRoundTrip, ValuesWithFifteenDigitNumbersComeBackEqual) {
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) all_bytes += static_cast<char>(c);
    // The numbers survive because they are either integral and written in full or need no more
    // than 15 digits; 123456789.123456 has exactly 15. The literal -9007199254740993.0 is already
    // rounded to the even neighbour ending in 992 before Json sees it.
    const Json v{
        {"bytes", Json(all_bytes)},
        {"numbers", Json(Json::Elements{Json(0), Json(-1), Json(0.25), Json(1e-7), Json(123456789.123456),
                                        Json(1e300), Json(-9007199254740993.0), Json(4294967295u)})},
        {"nested", Json{{"x", Json(Json::Elements{Json(Json::Elements{}), Json{{"", Json()}}})}}},
        {"\xED\xB8\x80key", Json(false)},
    };
    const Json back = Json::parse(v.dump());
    EXPECT_EQ(back, v);
    EXPECT_EQ(back.dump(), v.dump());
}

TEST(JsonRoundTrip, OneRoundReachesAFixedPoint) {
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; ++i) {
        const double x = std::bit_cast<double>(rng());
        // Non-finite values are skipped, as they are written as null.
        if (!std::isfinite(x)) continue;
        // The first round may change x, since 15 digits do not identify every double: 0.1 + 0.2 is
        // written as 0.3. The second round is therefore compared with the first and not with x.
        const Json once = Json::parse(Json(x).dump());
        ASSERT_EQ(Json::parse(once.dump()), once) << std::hexfloat << x;
    }
    // The double just below DBL_MAX would also round up out of range at 15 digits, and the random
    // draws are unlikely to hit it. Without the writer's special case the parse here would throw.
    const Json near_max = Json::parse(Json(std::nextafter(std::numeric_limits<double>::max(), 0.0)).dump());
    EXPECT_EQ(Json::parse(near_max.dump()), near_max);
}

}  // namespace
}  // namespace qor
