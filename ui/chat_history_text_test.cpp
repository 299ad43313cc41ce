#include "ui/chat_history_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/chat_grapheme_breaks.h"
#include "ui/chat_unicode_testing.h"

namespace qor::chat211 {
namespace {

ChatHistoryEntry peer(const std::string& id, const std::string& text) { return {id, text, false, delivery_delivered}; }
ChatHistoryEntry own(const std::string& id, const std::string& text, std::uint32_t delivery) {
    return {id, text, true, delivery};
}

std::vector<HistoryBlock> blocks(const std::vector<ChatHistoryEntry>& entries) {
    std::vector<HistoryBlock> out;
    for (const ChatHistoryEntry& e : entries) out.push_back(render_history_block(e, 0));
    return out;
}

// What the box holds after the edits, applied in turn.
std::u16string apply(std::u16string text, const std::vector<HistoryEdit>& edits) {
    for (const HistoryEdit& e : edits) text.replace(e.start, e.length, e.text);
    return text;
}

TEST(ChatHistoryText, BlocksShowWhoWroteAndTheDeliveryOfOwnTexts) {
    EXPECT_EQ(render_history_block(peer("a", "안녕하세요"), 0).text, u"상담원\r\n안녕하세요\r\n\r\n");
    EXPECT_EQ(render_history_block(peer("a", "네"), 1).text, u"고객\r\n네\r\n\r\n");
    EXPECT_EQ(render_history_block(own("b", "x", delivery_sending), 0).text, u"나 · 전송 중\r\nx\r\n\r\n");
    EXPECT_EQ(render_history_block(own("b", "x", delivery_delivered), 0).text, u"나 · 전달됨\r\nx\r\n\r\n");
    EXPECT_EQ(render_history_block(own("b", "x", delivery_not_confirmed), 0).text, u"나 · 전달 확인 안 됨\r\nx\r\n\r\n");
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        append_utf8(out, c);
    }
    return out;
}

// The zero-width spaces put in go between user-perceived characters only,
// never inside a flag, a skin tone, a joined sequence, a presentation
// selector, a keycap or a tag sequence.
TEST(ChatHistoryText, BodiesBreakLinesAsTheBoxNeedsAndLetEmojiRunsWrap) {
    const struct {
        const char* name;
        std::u16string sent;
        std::u16string shown;
    } cases[] = {
        {"bare LF", u"a\nb", u"a\r\nb"},
        {"bare CR", u"a\rb", u"a\r\nb"},
        {"CR LF once", u"a\r\nb", u"a\r\nb"},
        {"Hangul untouched", u"가나다", u"가나다"},
        {"two emoji", u"\U0001F600\U0001F600", u"\U0001F600\u200B\U0001F600"},
        {"emoji then a letter", u"\U0001F600x", u"\U0001F600\u200Bx"},
        {"emoji at a line end", u"\U0001F600\nx", u"\U0001F600\r\nx"},
        {"emoji last", u"x\U0001F600", u"x\U0001F600"},
        {"a flag", u"\U0001F1F0\U0001F1F7", u"\U0001F1F0\U0001F1F7"},
        {"two flags", u"\U0001F1F0\U0001F1F7\U0001F1EF\U0001F1F5",
         u"\U0001F1F0\U0001F1F7\u200B\U0001F1EF\U0001F1F5"},
        {"a flag and a lone indicator", u"\U0001F1F0\U0001F1F7\U0001F1EF", u"\U0001F1F0\U0001F1F7\u200B\U0001F1EF"},
        {"a skin tone", u"\U0001F44D\U0001F3FD\U0001F44D", u"\U0001F44D\U0001F3FD\u200B\U0001F44D"},
        {"a joined family", u"\U0001F468\u200D\U0001F469x", u"\U0001F468\u200D\U0001F469\u200Bx"},
        {"a joiner ending a cluster", u"\U0001F600\u200Dx", u"\U0001F600\u200Dx"},
        {"a presentation selector", u"\U0001F5A5\uFE0F\U0001F5A5\uFE0F", u"\U0001F5A5\uFE0F\u200B\U0001F5A5\uFE0F"},
        {"a keycap", u"\U0001F600\u0031\uFE0F\u20E3\U0001F600", u"\U0001F600\u200B\u0031\uFE0F\u20E3\U0001F600"},
        {"an enclosing mark on an emoji", u"\U0001F600\u20E3x", u"\U0001F600\u20E3\u200Bx"},
        {"a tag sequence", u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\U0001F600",
         u"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\u200B\U0001F600"},
        {"a mark after an emoji", u"\U0001F600\u0308\U0001F600", u"\U0001F600\u0308\u200B\U0001F600"},
        {"a sender's own zero-width space", u"a\u200Bb", u"a\u200Bb"},
    };
    for (const auto& c : cases) {
        const HistoryBody body = history_body(utf8(c.sent));
        EXPECT_EQ(body.text, c.shown) << c.name;
        for (std::size_t at : body.breaks) EXPECT_EQ(body.text.at(at), u'\u200B') << c.name;
    }
    const struct {
        const char* name;
        std::string utf8;
        std::u16string shown;
    } broken[] = {
        {"a cut sequence shows U+FFFD", "x\xE0\xA0", u"x\uFFFD\uFFFD"},
        {"an overlong line feed is no line break", "a\xE0\x80\x8A" "b", u"a\uFFFD\uFFFD\uFFFDb"},
    };
    for (const auto& c : broken) EXPECT_EQ(history_body(c.utf8).text, c.shown) << c.name;
}

// Against Unicode's own data: every zero-width space put into a case of the
// grapheme break test stands at one of its boundaries, and every emoji of
// the emoji test stays whole, with a break only between two of them.
TEST(ChatHistoryText, BreaksFallOnlyBetweenUnicodesGraphemeClusters) {
    using namespace unicode_testing;
    const std::vector<BreakCase> cases = grapheme_break_cases();
    ASSERT_GT(cases.size(), 500u) << "no break test at " << grapheme_break_test_path();
    std::size_t breaks_seen = 0;
    for (const BreakCase& c : cases) {
        if (c.points.find_first_of(U"\r\n") != std::u32string::npos) continue;  // line breaks are the box's own
        const HistoryBody body = history_body(utf8_of(c.points));
        std::size_t point = 0;
        std::size_t next_break = 0;
        for (std::size_t at = 0; at < body.text.size(); ++at) {
            if (next_break < body.breaks.size() && body.breaks[next_break] == at) {
                ++next_break;
                ++breaks_seen;
                EXPECT_TRUE(point > 0 && point < c.points.size() && c.starts[point]) << c.line;
                continue;
            }
            point += body.text[at] < 0xDC00 || body.text[at] > 0xDFFF;
        }
        EXPECT_EQ(point, c.points.size()) << c.line;
    }
    EXPECT_GT(breaks_seen, 20u);

    const std::vector<std::u32string> emoji = emoji_sequences();
    ASSERT_GT(emoji.size(), 4000u) << "no emoji test at " << data_path("emoji/emoji-test.txt");
    for (const std::u32string& e : emoji) {
        const std::string one = utf8_of(e);
        EXPECT_TRUE(history_body(one).breaks.empty()) << one;
        // Two skin tones alone are one cluster: the second extends the first.
        GraphemeBreaker breaker;
        for (char32_t c : e) breaker.starts_cluster(c);
        const bool second_starts = breaker.starts_cluster(e.front());
        const bool wide = std::any_of(e.begin(), e.end(), [](char32_t c) { return c >= 0x10000; });
        const HistoryBody two = history_body(one + one);
        const std::size_t seam = two.text.size() / 2;
        EXPECT_EQ(two.breaks, wide && second_starts ? std::vector<std::size_t>{seam} : std::vector<std::size_t>{}) << one;
    }
}

// A copy from the box gives the texts as written: the zero-width spaces put
// in leave, the writer's own stay, and a selection may start and end inside
// any entry.
TEST(ChatHistoryText, CopiesGiveTheTextsAsTheyWereWritten) {
    const std::vector<HistoryBlock> shown =
        blocks({peer("a", "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7\xF0\x9F\x98\x80\xF0\x9F\x98\x80"),  // 🇰🇷😀😀
                own("b", "x\xE2\x80\x8By\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDz", delivery_sending)});  // x ZWSP y 👍🏽 z
    const std::u16string box = history_text(shown);
    ASSERT_EQ(std::count(box.begin(), box.end(), u'\u200B'), 4);  // three put in, the writer's one
    const std::u16string whole = u"상담원\r\n\U0001F1F0\U0001F1F7\U0001F600\U0001F600\r\n\r\n"
                                 u"나 · 전송 중\r\nx\u200By\U0001F44D\U0001F3FDz\r\n\r\n";
    EXPECT_EQ(history_copy_text(shown, 0, box.size()), whole);
    EXPECT_EQ(history_copy_text(shown, 0, box.size() + 10), whole);
    // From the second emoji of the first entry to the skin tone of the
    // second, and from the first emoji: spaces put in before the selection
    // and inside it.
    const std::size_t to = box.find(u"\U0001F3FD");
    EXPECT_EQ(history_copy_text(shown, box.find(u"\U0001F600\r\n"), to),
              u"\U0001F600\r\n\r\n나 · 전송 중\r\nx\u200By\U0001F44D");
    EXPECT_EQ(history_copy_text(shown, box.find(u"\U0001F600"), to),
              u"\U0001F600\U0001F600\r\n\r\n나 · 전송 중\r\nx\u200By\U0001F44D");
    // A selection of put-in spaces alone copies nothing.
    const std::size_t put_in = shown[0].breaks.at(0);
    EXPECT_EQ(box[put_in], u'\u200B');
    EXPECT_EQ(history_copy_text(shown, put_in, put_in + 1), u"");
    EXPECT_EQ(history_copy_text(shown, 5, 5), u"");
}

TEST(ChatHistoryText, ChangesTouchOnlyTheirOwnBlocks) {
    const ChatHistoryEntry a = peer("a", "첫 번째");
    const ChatHistoryEntry b = own("b", "두 번째", delivery_sending);
    const ChatHistoryEntry b_delivered = own("b", "두 번째", delivery_delivered);
    const ChatHistoryEntry b_not_confirmed = own("b", "두 번째", delivery_not_confirmed);
    const ChatHistoryEntry c_sending = own("c", "세 번째", delivery_sending);
    const ChatHistoryEntry c_not_confirmed = own("c", "세 번째", delivery_not_confirmed);
    const ChatHistoryEntry c = peer("c", "세 번째");
    const ChatHistoryEntry d = peer("d", "네 번째");
    const struct {
        const char* name;
        std::vector<ChatHistoryEntry> shown, wanted;
        std::size_t edits;
    } cases[] = {
        {"a text arrives", {a, b}, {a, b, c}, 1},
        {"the first text", {}, {a}, 1},
        {"a delivery mark", {a, b, c}, {a, b_delivered, c}, 1},
        {"a longer mark as a text arrives", {a, b, d}, {a, b_not_confirmed, d, c}, 2},
        {"a shorter mark as a text arrives", {b}, {b_delivered, c}, 2},
        {"two marks change", {b, c_sending}, {b_not_confirmed, c_not_confirmed}, 2},
        {"a mark changes as the oldest leaves", {a, b, c_sending}, {b_not_confirmed, c_not_confirmed, d}, 4},
        {"the oldest leaves as one arrives", {a, b, c}, {b, c, d}, 2},
        {"all leave", {a, b}, {}, 1},
        {"all replaced", {a, b}, {c, d}, 2},
        {"unchanged", {a, b}, {a, b}, 0},
    };
    for (const auto& c : cases) {
        const std::vector<HistoryBlock> shown = blocks(c.shown);
        const std::vector<HistoryBlock> wanted = blocks(c.wanted);
        const auto edits = history_edits(shown, wanted);
        ASSERT_TRUE(edits) << c.name;
        EXPECT_EQ(edits->size(), c.edits) << c.name;
        EXPECT_EQ(apply(history_text(shown), *edits), history_text(wanted)) << c.name;
        // Only the blocks that left, changed or came are written: the ones
        // kept as they were are never laid out again.
        std::size_t touched = 0;
        for (const HistoryEdit& e : *edits) touched += e.length + e.text.size();
        std::size_t differing = 0;
        for (const HistoryBlock& b : shown) differing += std::find(wanted.begin(), wanted.end(), b) == wanted.end() ? b.text.size() : 0;
        for (const HistoryBlock& b : wanted) differing += std::find(shown.begin(), shown.end(), b) == shown.end() ? b.text.size() : 0;
        EXPECT_EQ(touched, differing) << c.name;
    }
}

TEST(ChatHistoryText, OrderNotKeptAsksForTheWholeText) {
    const std::vector<HistoryBlock> shown = blocks({peer("a", "1"), peer("b", "2"), peer("c", "3")});
    EXPECT_FALSE(history_edits(shown, blocks({peer("a", "1"), peer("c", "3"), peer("b", "2")})));
    EXPECT_FALSE(history_edits(shown, blocks({peer("a", "1"), peer("c", "3")})));
}

}  // namespace
}  // namespace qor::chat211
