/*
 * Builds drop blocks byte by byte and checks what parse_drop_list makes of them: the paths of a
 * good block, the status on both sides of the length and count limits, and malformed for broken
 * blocks. The defaults of block() give a well-formed list, so a case that changes one argument has
 * one thing wrong with it.
 */
#include "files/drop_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qor::direct::files {
namespace {

// A DROPFILES block: 20-byte header (offset, point, non-client flag, wide
// flag) and the names as given, each with its 0 unit, then the list's end.
std::vector<std::uint8_t> block(const std::vector<std::u16string>& names, std::uint32_t offset = 20,
                                std::uint32_t wide = 1, bool terminated = true) {
    // The header keeps its 20 bytes even for offset 18, so the flag at 16 still has room. Offset
    // 21 makes the buffer 21 bytes long and the names start at an odd position.
    std::vector<std::uint8_t> out(std::max<std::uint32_t>(offset, 20), 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, offset);
    put32(16, wide);
    const auto unit = [&](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (const std::u16string& name : names) {
        for (char16_t u : name) unit(u);
        unit(0);
    }
    // An empty list ends here at 20 + 2 = 22 bytes. The filler below lifts it to 24, so that case
    // is not refused for its size instead.
    if (terminated) unit(0);
    while (out.size() < 24) out.push_back(0xEE);
    return out;
}

TEST(DropList, Reads) {
    const DropList list = parse_drop_list(block({u"C:\\a.txt", u"C:\\폴더\\b.bin"}));
    ASSERT_EQ(list.status, DropList::read);
    ASSERT_EQ(list.paths.size(), 2u);
    EXPECT_EQ(list.paths[1], u"C:\\폴더\\b.bin");
}

TEST(DropList, Limits) {
    const std::u16string longest(239, u'x');
    EXPECT_EQ(parse_drop_list(block({longest})).status, DropList::read);
    EXPECT_EQ(parse_drop_list(block({longest + u"x"})).status, DropList::too_long);
    EXPECT_EQ(parse_drop_list(block(std::vector<std::u16string>(16, u"C:\\f"))).status, DropList::read);
    EXPECT_EQ(parse_drop_list(block(std::vector<std::u16string>(17, u"C:\\f"))).status, DropList::too_many);
    struct Bad {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> tiny(23, 0);
    std::vector<std::uint8_t> huge = block({u"C:\\a"});
    // The 32 bytes in front are a good list, so the one byte above 16384 is the only thing wrong.
    huge.resize(16385, 0);
    const Bad bad[] = {
        {"8-bit names", block({u"C:\\a"}, 20, 0)},
        {"offset below 20", block({u"C:\\a"}, 18)},
        {"odd offset", block({u"C:\\a"}, 21)},
        {"no final empty name", block({u"C:\\a"}, 20, 1, false)},
        {"empty list", block({})},
        {"below 24 bytes", tiny},
        {"above 16384 bytes", huge},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        const DropList list = parse_drop_list(b.bytes);
        EXPECT_EQ(list.status, DropList::malformed);
    }
}

}  // namespace
}  // namespace qor::direct::files
