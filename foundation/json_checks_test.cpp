/*
 * Table-driven tests of the JSON field predicates: a row pairs an input with its expected verdict,
 * and a loop applies the predicate to the rows. Predicates on JSON values get them from
 * Json::parse or a Json constructor, while the text predicates read bytes straight from the row.
 * Rows sit on both sides of a limit, such as 65535 and 65536, so a bound moved by one fails a
 * test. The tests share no state and can run in any order.
 */
#include "foundation/json_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qor {
namespace {

// A malformed row throws std::runtime_error out of the test; it does not turn into a null that
// would quietly satisfy a row expecting false.
Json J(std::string_view text) { return Json::parse(text); }

// The two predicates differ only when a listed key is absent: {"a":1} against a and b has one
// member for two names, so the exact test fails while the subset test passes.
TEST(JsonChecks, KeySets) {
    struct Case {
        const char* value;
        // Holds only a view of the names. The rows are brace-initialised in place, so the backing
        // arrays live as long as the table; a Case copied out of it would not extend them.
        std::initializer_list<std::string_view> keys;
        bool exactly;
        bool only;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", {"a", "b"}, true, true},
        {R"({"a":1,"b":2})", {"a", "b", "c"}, false, true},
        {R"({"a":1})", {"a", "b"}, false, true},
        {R"({"a":1,"x":2})", {"a", "b"}, false, false},
        {R"({})", {}, true, true},
        {R"({})", {"a"}, false, true},
        {R"({"x":1})", {}, false, false},
        // Byte-wise comparison: neither a prefix nor another case matches.
        {R"({"ab":1})", {"a"}, false, false},
        {R"({"A":1})", {"a"}, false, false},
        {R"([])", {}, false, false},
        {R"(["a"])", {"a"}, false, false},
        {R"(null)", {}, false, false},
        {R"("a")", {"a"}, false, false},
    };
    for (const Case& c : cases) {
        const Json value = J(c.value);
        EXPECT_EQ(has_exactly_keys(value, c.keys), c.exactly) << c.value;
        EXPECT_EQ(has_only_keys(value, c.keys), c.only) << c.value;
    }
}

TEST(JsonChecks, IntegralNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Stored as a built value because NaN and the infinities have no JSON spelling and could
        // not come from text.
        Json value;
        std::int32_t min, max;
        bool expected;
    };
    const Case cases[] = {
        {Json(2.0), 1, 5, true},
        {J("3e0"), 1, 5, true},
        {J("30e-1"), 1, 5, true},
        {Json(1), 1, 5, true},
        {Json(5), 1, 5, true},
        {Json(0), 1, 5, false},
        {Json(6), 1, 5, false},
        {Json(2.5), 1, 5, false},
        {Json(nan), 1, 5, false},
        {Json(inf), 1, 5, false},
        {Json(-inf), INT32_MIN, INT32_MAX, false},
        {Json("2"), 1, 5, false},
        {Json(true), 0, 5, false},
        {Json(), 0, 5, false},
        {Json(-2147483648.0), INT32_MIN, INT32_MAX, true},
        {Json(2147483647.0), INT32_MIN, INT32_MAX, true},
        {Json(2147483648.0), INT32_MIN, INT32_MAX, false},
        {Json(-0.0), 0, 0, true},
    };
    for (const Case& c : cases) {
        // NaN and infinity print as null here, since the writer has no number for them.
        EXPECT_EQ(is_int_between(c.value, c.min, c.max), c.expected) << c.value.dump() << " in " << c.min
                                                                      << ".." << c.max;
    }

    EXPECT_TRUE(is_uint_at_most(Json(0), 0));
    EXPECT_TRUE(is_uint_at_most(Json(-0.0), 10));
    EXPECT_TRUE(is_uint_at_most(Json(4294967295.0), 4294967295u));
    // 4294967296 is 2^32, one past the limit, and still exact as a double.
    EXPECT_FALSE(is_uint_at_most(Json(4294967296.0), 4294967295u));
    EXPECT_FALSE(is_uint_at_most(Json(-1), 10));
    EXPECT_FALSE(is_uint_at_most(Json(0.5), 10));
    // The value is 2^64. UINT64_MAX has no exact double and rounds up to this same number, so
    // comparing the two as doubles would wrongly accept it.
    EXPECT_FALSE(is_uint_at_most(Json(18446744073709551616.0), UINT64_MAX));
    EXPECT_FALSE(is_uint_at_most(Json(nan), UINT64_MAX));
    EXPECT_FALSE(is_uint_at_most(Json(inf), UINT64_MAX));
    EXPECT_FALSE(is_uint_at_most(Json("1"), 10));
}

TEST(JsonChecks, DecimalText) {
    struct Case {
        // Owns its text because the rows of 20 and 21 zeros are temporaries; a string_view to them
        // would dangle before the loop runs.
        std::string text;
        std::uint64_t min, max;
        bool expected;
    };
    // UINT64_MAX itself has 20 digits, so the length limit alone cannot stop 18446744073709551616.
    // The value check must refuse it at the last digit, without wrapping to 0.
    const Case cases[] = {
        {"65535", 1, 65535, true},
        {"65536", 1, 65535, false},
        {"0", 1, 65535, false},
        {"0", 0, 65535, true},
        {"007", 1, 10, true},
        {"", 0, 10, false},
        {"+1", 0, 10, false},
        {"-1", 0, 10, false},
        {" 1", 0, 10, false},
        {"1 ", 0, 10, false},
        {"1a", 0, 100, false},
        {std::string(20, '0'), 0, 10, true},
        {std::string(21, '0'), 0, 10, false},
        {"18446744073709551615", 0, UINT64_MAX, true},
        {"18446744073709551616", 0, UINT64_MAX, false},
        {"99999999999999999999", 0, UINT64_MAX, false},
        {"4294967295", 1, 4294967295u, true},
        {"4294967296", 1, 4294967295u, false},
        // A digit larger than max fails at once, even as the first digit.
        {"5", 0, 3, false},
        {"3", 2, 3, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_decimal_between(c.text, c.min, c.max), c.expected) << '"' << c.text << '"';
    }
}

TEST(JsonChecks, LowerHexAndIds) {
    EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
    EXPECT_FALSE(is_lower_hex("0123456789abcdeF", 16));
    EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
    EXPECT_FALSE(is_lower_hex("0123456789abcde", 16));
    EXPECT_FALSE(is_lower_hex("0123456789abcdef0", 16));
    // The length must match exactly, so empty text passes for length 0, whereas is_valid_id
    // refuses empty text.
    EXPECT_TRUE(is_lower_hex("", 0));
    EXPECT_FALSE(is_lower_hex("a", 0));

    struct Case {
        std::string text;
        bool expected;
    };
    // The row with a NUL passes its length, 3; without it the string would end at the NUL and
    // become "a", a valid id.
    const Case ids[] = {
        {"-", true},
        {"_", true},
        {"Az09_-", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {".", false},
        {" ", false},
        {"a:b", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {"\xEA\xB0\x80", false},
    };
    for (const Case& c : ids) EXPECT_EQ(is_valid_id(c.text), c.expected) << '"' << c.text << '"';

    // The third row has 36 characters and four hyphens, but in the wrong places, and the braced
    // row also has 36, so neither length nor hyphen count is enough.
    const Case uuids[] = {
        {"5d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5e", true},
        {"5D1C3E7A-2F4B-4A6C-8D9E-0F1A2B3C4D5E", false},
        {"5d1c3e7a2f4b-4a6c-8d9e-0f1a2b3c4d5e-", false},
        {"5d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5", false},
        {"5d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5e0", false},
        {"5d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5g", false},
        {"{d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5}", false},
    };
    for (const Case& c : uuids) EXPECT_EQ(is_lower_uuid(c.text), c.expected) << c.text;
}

TEST(JsonChecks, Rectangles) {
    struct Case {
        const char* value;
        bool expected;
    };
    // The far edge is position plus size: 2147483646 + 1 is exactly the int32 maximum and passes,
    // 2147483647 + 1 is one beyond it and fails. Such a sum needs a type wider than 32 bits.
    const Case cases[] = {
        {R"({"left":-1920,"top":0,"width":1920,"height":1080})", true},
        {R"({"left":0,"top":0,"width":16384,"height":1})", true},
        {R"({"left":-2147483648,"top":-2147483648,"width":1,"height":1})", true},
        {R"({"left":2147483646,"top":0,"width":1,"height":1})", true},
        {R"({"left":2147483647,"top":0,"width":1,"height":1})", false},
        {R"({"left":0,"top":2147483647,"width":1,"height":1})", false},
        {R"({"left":0,"top":0,"width":0,"height":1080})", false},
        {R"({"left":0,"top":0,"width":16385,"height":1080})", false},
        {R"({"left":0,"top":0,"width":1920,"height":0})", false},
        {R"({"left":0,"top":0,"width":1920,"height":1080,"x":1})", false},
        {R"({"left":0,"top":0,"width":1920})", false},
        {R"({"top":0,"width":1920,"height":1080})", false},
        {R"({"left":10.5,"top":0,"width":1920,"height":1080})", false},
        {R"({"left":"0","top":0,"width":1920,"height":1080})", false},
        {R"([0,0,1920,1080])", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_rect(J(c.value)), c.expected) << c.value;
}

}  // namespace
}  // namespace qor
