#include "update/strict_json.h"

#include <gtest/gtest.h>

#include "update/update_failure.h"

namespace vlupdate::core220 {
namespace {

std::string nested_objects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"k\":";
    text += "1";
    for (int i = 0; i < levels; ++i) text += "}";
    return text;
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

int failure_code(const std::string& text, std::size_t limit = 32768) {
    try {
        strict220(text, limit);
        return 0;
    } catch (const native220::Failure& f) {
        return f.code();
    } catch (const nlohmann::json::parse_error&) {
        return -1;
    }
}

TEST(StrictJson, DepthLimitIs24) {
    struct Case {
        std::string text;
        int code;
    };
    const Case cases[] = {
        {nested_objects(24), 0},   // members at depth 24
        {nested_objects(25), 13},  // members at depth 25
        {nested_arrays(24), 0},    // the innermost (empty) array starts at depth 23
        {nested_arrays(25), 0},
        {nested_arrays(26), 13},
        {"[" + nested_objects(24) + "]", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure_code(c.text), c.code);
    }
}

TEST(StrictJson, RepeatedKeysAreRefusedOnlyWithinOneObject) {
    struct Case {
        const char* text;
        int code;
    };
    const Case cases[] = {
        {R"({"a":1,"a":1})", 13},
        {R"({"a":1,"b":{"c":1,"c":2}})", 13},
        {R"({"a":{"c":1},"b":{"c":2}})", 0},
        {R"([{"c":1},{"c":1}])", 0},
        {R"({"a":{"a":{"a":1}}})", 0},
        {R"({"a":1,"A":1})", 0},
        {R"({"\u0061":1,"a":2})", 13},  // the same key once decoded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure_code(c.text), c.code);
    }
}

TEST(StrictJson, TextRules) {
    EXPECT_EQ(failure_code(""), 13);
    EXPECT_EQ(failure_code(std::string("{\"a\":\"x\0y\"}", 12)), 13);
    EXPECT_EQ(failure_code("\"\xC3\x28\""), 13);      // invalid UTF-8
    EXPECT_EQ(failure_code("\"\xED\xA0\x80\""), 13);  // an encoded surrogate
    EXPECT_EQ(failure_code("\"\xC0\xAF\""), 13);      // overlong
    EXPECT_EQ(failure_code("\"한글\""), 0);
    EXPECT_EQ(failure_code("{\"a\":1} // c"), -1);
    EXPECT_EQ(failure_code("/* c */ {}"), -1);
    EXPECT_EQ(failure_code("{\"a\":"), -1);
    const std::string exact = "[" + std::string(98, ' ') + "]";
    EXPECT_EQ(failure_code(exact, 100), 0);
    EXPECT_EQ(failure_code(exact + " ", 100), 13);
}

TEST(StrictJson, ReadUnsignedTakesOnlyPlainNonNegativeIntegers) {
    EXPECT_EQ(read_unsigned(nlohmann::json::parse("18446744073709551615")), 18446744073709551615ULL);
    for (const char* text : {"-1", "1.0", "1e2", "\"1\"", "18446744073709551616", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read_unsigned(nlohmann::json::parse(text)), std::runtime_error);
    }
}

}  // namespace
}  // namespace vlupdate::core220
