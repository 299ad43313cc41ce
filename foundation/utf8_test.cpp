#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The boundaries of the well-formed byte sequences in the Unicode Standard's
// table of them (chapter 3), and the sequences just outside.
TEST(ReadUtf8, TakesExactlyTheWellFormedSequences) {
    const struct {
        const char* name;
        std::string bytes;
        char32_t value;
        std::size_t length;  // 0: malformed
    } cases[] = {
        {"NUL", std::string(1, '\0'), 0, 1},
        {"last ASCII", "\x7F", 0x7F, 1},
        {"first two-byte", "\xC2\x80", 0x80, 2},
        {"last two-byte", "\xDF\xBF", 0x7FF, 2},
        {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
        {"Hangul", "\xEA\xB0\x80", 0xAC00, 3},
        {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"first after surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"only the first sequence is read", "a\xC2\x80", 'a', 1},
        {"lone continuation byte", "\x80", 0, 0},
        {"overlong NUL", "\xC0\x80", 0, 0},
        {"overlong slash", "\xC1\xAF", 0, 0},
        {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
        {"high surrogate", "\xED\xA0\x80", 0, 0},
        {"low surrogate", "\xED\xBF\xBF", 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"lead FF", "\xFF", 0, 0},
        {"cut two-byte", "\xC2", 0, 0},
        {"cut four-byte", "\xF0\x90\x80", 0, 0},
        {"ASCII for a continuation", "\xE0\xA0\x41", 0, 0},
        // Markus Kuhn's decoder stress test, 3.4: cut sequences back to back,
        // so the next sequence's lead byte stands where a continuation must.
        {"a lone two-byte lead, then the next lead", "\xDF\xEF\xBF", 0, 0},
        {"a cut three-byte sequence, then the next lead", "\xEF\xBF\xF7\xBF\xBF", 0, 0},
    };
    for (const auto& c : cases) {
        const qor::Utf8CodePoint point = qor::read_utf8(c.bytes, 0);
        EXPECT_EQ(point.length, c.length) << c.name;
        if (c.length != 0) {
            EXPECT_EQ(point.value, c.value) << c.name;
        }
    }
}

TEST(AppendUtf8, EveryScalarValueReadsBackInItsShortestForm) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string bytes;
        qor::append_utf8(bytes, cp);
        const std::size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        const qor::Utf8CodePoint point = qor::read_utf8(bytes, 0);
        ASSERT_EQ(bytes.size(), shortest) << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(point.length, shortest) << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(point.value, cp) << static_cast<std::uint32_t>(cp);
    }
}

TEST(AppendUtf16, WritesOneUnitOrASurrogatePair) {
    std::u16string out;
    qor::append_utf16(out, U'\uAC00');
    qor::append_utf16(out, U'\U0001F600');
    qor::append_utf16(out, U'\U0010FFFF');
    EXPECT_EQ(out, u"\uAC00\U0001F600\U0010FFFF");
}

}  // namespace
