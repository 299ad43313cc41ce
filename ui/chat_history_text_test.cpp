#include "ui/chat_history_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST(ChatHistoryText, BodiesBreakLinesAsTheBoxNeedsAndLetEmojiRunsWrap) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string shown;
    } cases[] = {
        {"bare LF", "a\nb", u"a\r\nb"},
        {"bare CR", "a\rb", u"a\r\nb"},
        {"CR LF once", "a\r\nb", u"a\r\nb"},
        {"Hangul untouched", "가나다", u"가나다"},
        {"two emoji", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", u"\U0001F600\u200B\U0001F600"},
        {"emoji then a letter", "\xF0\x9F\x98\x80x", u"\U0001F600\u200Bx"},
        {"emoji at a line end", "\xF0\x9F\x98\x80\nx", u"\U0001F600\r\nx"},
        {"emoji last", "x\xF0\x9F\x98\x80", u"x\U0001F600"},
        {"a cut sequence shows U+FFFD", "x\xE0\xA0", u"x\uFFFD\uFFFD"},
        {"an overlong line feed is no line break", "a\xE0\x80\x8A" "b", u"a\uFFFD\uFFFD\uFFFDb"},
    };
    for (const auto& c : cases) EXPECT_EQ(history_body_text(c.utf8), c.shown) << c.name;
}

TEST(ChatHistoryText, ChangesTouchOnlyTheirOwnBlocks) {
    const ChatHistoryEntry a = peer("a", "첫 번째");
    const ChatHistoryEntry b = own("b", "두 번째", delivery_sending);
    const ChatHistoryEntry b_delivered = own("b", "두 번째", delivery_delivered);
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
