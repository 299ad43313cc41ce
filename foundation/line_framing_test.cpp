/*
 * Checks LineBuffer through its public calls: splitting and carriage returns, lines arriving byte
 * by byte, the size limit on both sides of its edge, and order over several appends. Most tests
 * feed bytes, drain the complete lines and then look at what stays buffered. fits_outgoing_line is
 * checked at its edge at the end.
 */
#include "foundation/line_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Next = qor::LineBuffer::Next;

// Stops at need_more and too_large alike, so a test that must tell them apart calls next_line
// itself.
std::vector<std::string> drain(qor::LineBuffer& buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.next_line(line) == Next::line) lines.push_back(line);
    return lines;
}

void feed(qor::LineBuffer& buffer, const std::string& bytes) { buffer.append(bytes.data(), bytes.size()); }

TEST(LineBuffer, SplitsLinesAndDropsOneCarriageReturn) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
        // Bytes still buffered after draining: the tail {"x" of the unterminated case has 4.
        std::size_t left;
    };
    const Case cases[] = {
            {"two in one read", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}, 0},
            {"crlf", "{}\r\n", {"{}"}, 0},
            {"two carriage returns keep one", "{}\r\r\n", {"{}\r"}, 0},
            {"lone carriage return inside stays", "a\rb\n", {"a\rb"}, 0},
            {"empty line", "\n", {""}, 0},
            {"unterminated tail stays", "{}\n{\"x\"", {"{}"}, 4},
            {"nothing", "", {}, 0},
    };
    for (const auto& c : cases) {
        qor::LineBuffer buffer;
        // The last case appends zero bytes, which must leave the buffer without a line.
        feed(buffer, c.input);
        // A line is said to wait exactly when the next call returns one.
        EXPECT_EQ(buffer.holds_line(), !c.lines.empty()) << c.name;
        EXPECT_EQ(drain(buffer), c.lines) << c.name;
        EXPECT_FALSE(buffer.holds_line()) << c.name;
        EXPECT_EQ(buffer.buffered(), c.left) << c.name;
    }
}

TEST(LineBuffer, JoinsALineSplitOverManyWrites) {
    qor::LineBuffer buffer;
    const std::string text = "{\"type\":\"host.registered\",\"supportId\":\"123-456\"}";
    std::string line;
    // No prefix of the text holds a line feed, so each single byte must leave both calls without a
    // line.
    for (char ch : text) {
        buffer.append(&ch, 1);
        ASSERT_FALSE(buffer.holds_line());
        ASSERT_EQ(buffer.next_line(line), Next::need_more);
    }
    // A carriage return ends nothing by itself; it is dropped only once a line feed directly
    // follows it, even when the two arrive in separate appends.
    feed(buffer, "\r");
    EXPECT_EQ(buffer.next_line(line), Next::need_more);
    // The line feed completes the text, and the brace after it belongs to the next line, which is
    // the 1 byte left below.
    feed(buffer, "\n{");
    EXPECT_TRUE(buffer.holds_line());
    ASSERT_EQ(buffer.next_line(line), Next::line);
    EXPECT_EQ(line, text);
    EXPECT_EQ(buffer.buffered(), 1u);
}

TEST(LineBuffer, AppliesTheLimitToLinesAndUnterminatedData) {
    const std::size_t limit = qor::max_line_bytes;
    std::string line;
    {
        qor::LineBuffer buffer;
        // Exactly the limit before the line feed is still accepted, because the terminator itself
        // is not counted for incoming lines.
        feed(buffer, std::string(limit, 'x') + "\n");
        ASSERT_EQ(buffer.next_line(line), Next::line);
        EXPECT_EQ(line.size(), limit);
    }
    {
        // The carriage return counts: the limit is on bytes before the line feed.
        qor::LineBuffer buffer;
        feed(buffer, std::string(limit, 'x') + "\r\n");
        EXPECT_EQ(buffer.next_line(line), Next::too_large);
    }
    {
        qor::LineBuffer buffer;
        // One byte over is refused even though the line is complete.
        feed(buffer, std::string(limit + 1, 'x') + "\n");
        EXPECT_EQ(buffer.next_line(line), Next::too_large);
    }
    {
        // Refused before the rest of the line arrives.
        qor::LineBuffer buffer;
        feed(buffer, std::string(limit, 'x'));
        EXPECT_EQ(buffer.next_line(line), Next::need_more);
        feed(buffer, "x");
        EXPECT_EQ(buffer.next_line(line), Next::too_large);
    }
}

TEST(LineBuffer, KeepsLaterLinesAcrossCompaction) {
    // Many short lines after a large one: the buffer moves its tail down while
    // lines are still pending and must not lose or reorder any.
    qor::LineBuffer buffer;
    std::string input = std::string(1000, 'a') + "\n";
    for (int i = 0; i < 200; ++i) input += std::to_string(i) + "\n";
    std::string line;
    std::size_t half = input.size() / 2;
    feed(buffer, input.substr(0, half));
    std::vector<std::string> lines = drain(buffer);
    feed(buffer, input.substr(half));
    for (auto& l : drain(buffer)) lines.push_back(l);
    // One long line and 200 numbers; number i therefore stands at index i + 1.
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[0], std::string(1000, 'a'));
    for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[i + 1], std::to_string(i));
    EXPECT_EQ(buffer.buffered(), 0u);
}

TEST(LineBuffer, OutgoingLimitCountsTheLineFeed) {
    // A text of 5242879 bytes plus its line feed fills the 5242880 exactly; one byte more no
    // longer fits.
    EXPECT_TRUE(qor::fits_outgoing_line(qor::max_line_bytes - 1));
    EXPECT_FALSE(qor::fits_outgoing_line(qor::max_line_bytes));
}

}  // namespace
