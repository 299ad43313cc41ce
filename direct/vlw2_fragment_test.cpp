#include "direct/vlw2_fragment.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "direct/screen_reassembler.h"

namespace qor::direct {
namespace {

const std::string nonce_a = "0123456789abcdef0123456789abcdef";
const std::string nonce_b = "fedcba9876543210fedcba9876543210";

std::string message_of(std::size_t size) {
    std::string m(size, '\0');
    for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return m;
}

void put32(std::string& f, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

TEST(Vlw2Fragment, SizesAtTheFragmentBoundaries) {
    struct Case {
        std::size_t message;
        std::uint32_t count;
        std::size_t last_length;
    };
    for (const Case c : {Case{1, 1, 1}, Case{16328, 1, 16328}, Case{16329, 2, 1}, Case{32656, 2, 16328},
                         Case{screen_message_limit, 322, screen_message_limit - 321 * 16328}}) {
        SCOPED_TRACE(c.message);
        const std::string m = message_of(c.message);
        const std::string first = encode_fragment(nonce_a, 7, m, 0);
        auto h = parse_fragment(first);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fragment_count, c.count);
        EXPECT_EQ(h->message_id, 7u);
        EXPECT_EQ(h->total_length, c.message);
        EXPECT_EQ(h->sender_nonce, nonce_a);
        const std::uint64_t last_offset = std::uint64_t{c.count - 1} * vlw2_fragment_payload;
        const std::string last = encode_fragment(nonce_a, 7, m, last_offset);
        h = parse_fragment(last);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->fragment_index, c.count - 1);
        EXPECT_EQ(h->fragment_offset, last_offset);
        EXPECT_EQ(h->fragment_length, c.last_length);
        EXPECT_EQ(last.size(), vlw2_header_size + c.last_length);
        EXPECT_EQ(last.substr(vlw2_header_size), m.substr(last_offset));
    }
    EXPECT_EQ(encode_fragment(nonce_a, 1, message_of(16328), 0).size(), 16384u);
}

TEST(Vlw2Fragment, HeaderBytesAreLittleEndianAtTheirOffsets) {
    const std::string f = encode_fragment(nonce_a, 0x0102030405060708ull, message_of(20000), 16328);
    ASSERT_EQ(f.size(), 56u + 20000 - 16328);
    EXPECT_EQ(f.substr(0, 4), "VLW2");
    EXPECT_EQ(f.substr(4, 4), std::string("\x02\x00\x38\x00", 4));
    EXPECT_EQ(f.substr(8, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(f.substr(16, 4), std::string("\x20\x4e\x00\x00", 4));  // 20000
    EXPECT_EQ(f.substr(20, 4), std::string("\xc8\x3f\x00\x00", 4));  // 16328
    EXPECT_EQ(f.substr(28, 8), std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8));
    EXPECT_EQ(f.substr(36, 4), std::string(4, '\0'));
    EXPECT_EQ(f.substr(40, 2), "\x01\x23");
    EXPECT_EQ(f.substr(54, 2), "\xcd\xef");
}

TEST(Vlw2Fragment, EncodeRefusesBadInput) {
    const std::string m = message_of(40000);
    EXPECT_TRUE(encode_fragment(nonce_a, 1, m, 32656).size() > 0);
    EXPECT_EQ(encode_fragment("0123456789ABCDEF0123456789abcdef", 1, m, 0), "");
    EXPECT_EQ(encode_fragment(nonce_a.substr(1), 1, m, 0), "");
    EXPECT_EQ(encode_fragment(nonce_a, 0, m, 0), "");
    EXPECT_EQ(encode_fragment(nonce_a, 1, "", 0), "");
    EXPECT_EQ(encode_fragment(nonce_a, 1, message_of(screen_message_limit + 1), 0), "");
    EXPECT_EQ(encode_fragment(nonce_a, 1, m, 100), "");
    EXPECT_EQ(encode_fragment(nonce_a, 1, m, 48984), "");  // 3 * 16328, past the end
}

TEST(Vlw2Fragment, ParseRefusesEveryBrokenRule) {
    const std::string good = encode_fragment(nonce_a, 9, message_of(40000), 16328);
    ASSERT_TRUE(parse_fragment(good));
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
    };
    const Case cases[] = {
        {"header only", [](std::string& f) { f.resize(56); }},
        {"one byte short", [](std::string& f) { f.pop_back(); }},
        {"one byte long", [](std::string& f) { f.push_back('x'); }},
        {"magic", [](std::string& f) { f[3] = '1'; }},
        {"version", [](std::string& f) { f[4] = 1; }},
        {"header size", [](std::string& f) { f[6] = 57; }},
        {"message id 0", [](std::string& f) { f.replace(8, 8, std::string(8, '\0')); }},
        {"total 0", [](std::string& f) { put32(f, 16, 0); }},
        {"total above 5 MiB", [](std::string& f) { put32(f, 16, screen_message_limit + 1); }},
        {"offset not index times size", [](std::string& f) { put32(f, 20, 16327); }},
        {"length", [](std::string& f) { put32(f, 24, 16327); }},
        {"index beyond count", [](std::string& f) { put32(f, 28, 3); }},
        {"count", [](std::string& f) { put32(f, 32, 4); }},
        {"reserved", [](std::string& f) { f[39] = 1; }},
    };
    for (const Case& c : cases) {
        std::string f = good;
        c.change(f);
        EXPECT_FALSE(parse_fragment(f)) << c.name;
    }
    std::string oversized(16385, '\0');
    EXPECT_FALSE(parse_fragment(oversized));
}

class Reassembly : public ::testing::Test {
protected:
    ReassemblyResult feed(const std::string& nonce, std::uint64_t id, const std::string& m, std::uint32_t index,
                          std::uint64_t now = 1000) {
        return r.reassemble(encode_fragment(nonce, id, m, std::uint64_t{index} * vlw2_fragment_payload), now);
    }
    ScreenReassembler r;
};

TEST_F(Reassembly, ReverseOrderCompletesTheMessage) {
    const std::string m = message_of(3 * 16328 + 5);
    for (std::uint32_t i = 3; i > 0; --i) {
        const auto res = feed(nonce_a, 4, m, i);
        EXPECT_FALSE(res.error);
        EXPECT_FALSE(res.message);
    }
    const auto res = feed(nonce_a, 4, m, 0);
    ASSERT_TRUE(res.message);
    EXPECT_EQ(res.message->id, 4u);
    EXPECT_EQ(res.message->sender_nonce, nonce_a);
    EXPECT_EQ(res.message->payload, m);
    EXPECT_EQ(r.partial_count(), 0u);
    // A late copy of a fragment of the finished message is ignored.
    const auto late = feed(nonce_a, 4, m, 2);
    EXPECT_FALSE(late.error);
    EXPECT_FALSE(late.message);
    EXPECT_EQ(r.partial_count(), 0u);
}

TEST_F(Reassembly, DuplicatesAreIgnoredUnlessTheyDiffer) {
    const std::string m = message_of(2 * 16328);
    EXPECT_FALSE(feed(nonce_a, 1, m, 0).error);
    EXPECT_FALSE(feed(nonce_a, 1, m, 0).error);
    std::string other = m;
    other[5] ^= 1;
    EXPECT_TRUE(feed(nonce_a, 1, other, 0).error);
}

TEST_F(Reassembly, ForeignNonceAndContradictingLengthAreErrors) {
    const std::string m = message_of(2 * 16328);
    EXPECT_FALSE(feed(nonce_a, 1, m, 0).error);
    EXPECT_TRUE(feed(nonce_b, 2, m, 0).error);
    EXPECT_TRUE(feed(nonce_a, 1, message_of(3 * 16328), 1).error);
    EXPECT_TRUE(r.reassemble("not a fragment", 1000).error);
}

TEST_F(Reassembly, AThirdMessageEvictsTheSmallerId) {
    const std::string m = message_of(2 * 16328);
    feed(nonce_a, 5, m, 0);
    feed(nonce_a, 7, m, 0);
    // Below both partial messages: ignored, nothing evicted.
    EXPECT_FALSE(feed(nonce_a, 3, m, 0).error);
    EXPECT_EQ(r.partial_count(), 2u);
    EXPECT_FALSE(feed(nonce_a, 8, m, 0).error);
    EXPECT_EQ(r.partial_count(), 2u);
    EXPECT_EQ(r.highest_finished(), 5u);
    EXPECT_FALSE(feed(nonce_a, 5, m, 1).message);  // evicted: finished
    EXPECT_TRUE(feed(nonce_a, 7, m, 1).message);
    EXPECT_TRUE(feed(nonce_a, 8, m, 1).message);
}

TEST_F(Reassembly, PartialMessagesExpireAfter1200Ms) {
    const std::string m = message_of(2 * 16328);
    feed(nonce_a, 5, m, 0, 1000);
    r.expire(2199);
    EXPECT_EQ(r.partial_count(), 1u);
    r.expire(2200);
    EXPECT_EQ(r.partial_count(), 0u);
    EXPECT_FALSE(feed(nonce_a, 5, m, 1, 2200).message);
    // A clock that went backwards counts as expired.
    feed(nonce_a, 6, m, 0, 5000);
    r.expire(4000);
    EXPECT_EQ(r.partial_count(), 0u);
    r.reset();
    EXPECT_FALSE(feed(nonce_b, 1, m, 0).error);  // reset forgets the sender nonce and the finished ids
}

}  // namespace
}  // namespace qor::direct
