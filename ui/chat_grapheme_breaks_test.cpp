#include "ui/chat_grapheme_breaks.h"

#include <gtest/gtest.h>

#include "ui/chat_unicode_testing.h"

namespace qor::chat211 {
namespace {

using namespace unicode_testing;

// For each code point, whether a cluster starts with it.
std::vector<bool> cluster_starts(const std::u32string& points) {
    GraphemeBreaker breaker;
    std::vector<bool> starts;
    for (char32_t point : points) starts.push_back(breaker.starts_cluster(point));
    return starts;
}

// Every case of Unicode's own grapheme break test, of the version the table
// was generated from, boundary by boundary.
TEST(GraphemeBreaks, AgreeWithUnicodesBreakTest) {
    EXPECT_EQ(grapheme_break_test_version(), kGraphemeDataVersion)
        << grapheme_break_test_path() << " is not the break test of the table's Unicode version";
    const std::vector<BreakCase> cases = grapheme_break_cases();
    ASSERT_GT(cases.size(), 500u) << "no break test at " << grapheme_break_test_path();
    for (const BreakCase& c : cases) {
        EXPECT_EQ(cluster_starts(c.points), c.starts) << c.line;
    }
}

// Sequences the break test leaves out.
TEST(GraphemeBreaks, SequencesBeyondUnicodesBreakTest) {
    const struct {
        const char* what;
        std::u32string points;
        std::vector<bool> starts;
    } cases[] = {
        {"a joiner after a mark on a letter joins nothing", U"a\u0308\u200D\U0001F600", {true, false, false, true}},
        {"a joiner after a mark on an emoji joins", U"\U0001F600\u0308\u200D\U0001F600", {true, false, false, false}},
        {"four indicators are two flags", U"\U0001F1F0\U0001F1F7\U0001F1EF\U0001F1F5", {true, false, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cluster_starts(c.points), c.starts) << c.what;
    }
}

TEST(GraphemeBreaks, PropertiesAtTheEdgesOfTheTables) {
    const struct {
        char32_t c;
        GraphemeProperty property;
        bool pictographic;
    } cases[] = {
        {U'a', GraphemeProperty::other, false},
        {0x0A, GraphemeProperty::lf, false},
        {0x0D, GraphemeProperty::cr, false},
        {0x00, GraphemeProperty::control, false},
        {0x7E, GraphemeProperty::other, false},
        {0x7F, GraphemeProperty::control, false},
        {0x00A9, GraphemeProperty::other, true},
        {0x0300, GraphemeProperty::extend, false},
        {0x200D, GraphemeProperty::zwj, false},
        {0x20E3, GraphemeProperty::extend, false},
        {0xFE0F, GraphemeProperty::extend, false},
        {0xAC00, GraphemeProperty::lv, false},
        {0xAC01, GraphemeProperty::lvt, false},
        {0xD7A3, GraphemeProperty::lvt, false},
        {0x1100, GraphemeProperty::l, false},
        {0x1F1E6, GraphemeProperty::regional_indicator, false},
        {0x1F1FF, GraphemeProperty::regional_indicator, false},
        {0x1F3FB, GraphemeProperty::extend, false},
        {0x1F3FF, GraphemeProperty::extend, false},
        {0x1F600, GraphemeProperty::other, true},
        {0xE0020, GraphemeProperty::extend, false},
        {0xE007F, GraphemeProperty::extend, false},
        {0xE0FFF, GraphemeProperty::control, false},
        {0x10FFFF, GraphemeProperty::other, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grapheme_property(c.c), c.property) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_extended_pictographic(c.c), c.pictographic) << std::hex << static_cast<unsigned>(c.c);
    }
}

}  // namespace
}  // namespace qor::chat211
