#include "host/exit_section.h"

#include <gtest/gtest.h>

namespace {

struct Section {
    std::uint32_t words[8]{};
    Section() { initialise_exit_section(words); }
};

TEST(ExitSection, HeaderRules) {
    Section s;
    EXPECT_TRUE(is_exit_section_header_valid(s.words));
    s.words[word_magic] ^= 1;
    EXPECT_FALSE(is_exit_section_header_valid(s.words));
    Section t;
    t.words[word_size] = 28;
    EXPECT_FALSE(is_exit_section_header_valid(t.words));
    Section u;
    u.words[7] = 1;
    EXPECT_FALSE(is_exit_section_header_valid(u.words));
    // State and reason are not part of the header.
    Section v;
    v.words[word_state] = 3;
    v.words[word_reason] = 9;
    EXPECT_TRUE(is_exit_section_header_valid(v.words));
}

TEST(ExitSection, EndRequestWritesTheReasonOnce) {
    Section s;
    EXPECT_FALSE(request_exit_section_end(s.words, 0));
    EXPECT_FALSE(request_exit_section_end(s.words, 4));
    EXPECT_EQ(s.words[word_state], exit_state_open);
    EXPECT_EQ(s.words[word_reason], 0u);

    EXPECT_TRUE(request_exit_section_end(s.words, exit_reason_support_ended));
    EXPECT_EQ(s.words[word_state], exit_state_end_requested);
    EXPECT_EQ(s.words[word_reason], exit_reason_support_ended);
    EXPECT_FALSE(request_exit_section_end(s.words, exit_reason_window_closed));
    EXPECT_EQ(s.words[word_reason], exit_reason_support_ended);
}

TEST(ExitSection, ClosingMovesForwardOnly) {
    struct Case {
        std::uint32_t before;
        std::uint32_t after;
        bool moved;
    };
    for (Case c : {Case{0, 2, true}, Case{1, 2, true}, Case{2, 2, false}, Case{3, 3, false}, Case{7, 7, false}}) {
        Section s;
        s.words[word_state] = c.before;
        EXPECT_EQ(mark_exit_section_closing(s.words), c.moved) << c.before;
        EXPECT_EQ(s.words[word_state], c.after) << c.before;
    }
    // Once closing, an end request is left alone.
    Section s;
    mark_exit_section_closing(s.words);
    EXPECT_FALSE(request_exit_section_end(s.words, 3));
    EXPECT_EQ(s.words[word_reason], 0u);
}

}  // namespace
