#include "direct/udp_datagram.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "direct/udp_frame_assembler.h"

namespace qor::udp {
namespace {

Token token_of(std::uint8_t first) {
    Token t{};
    std::iota(t.begin(), t.end(), first);
    return t;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> datagram(const Token& token, std::uint8_t type, std::size_t extra) {
    const Header h = encode_header(token, type);
    std::vector<std::uint8_t> out(h.begin(), h.end());
    for (std::size_t i = 0; i < extra; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

TEST(UdpDatagram, HeaderIsMagicTokenType) {
    const Header h = encode_header(token_of(0x10), 2);
    const std::vector<std::uint8_t> want = {'V',  'L',  'N',  'U',  0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                            0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 2};
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), want);
    EXPECT_EQ(kMaxMediaDatagram, 1212u);
    EXPECT_EQ(kMinMediaDatagram, 62u);
}

TEST(UdpDatagram, Classification) {
    const Token mine = token_of(1);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        std::uint8_t media_type;
        DatagramKind want;
    };
    std::vector<std::uint8_t> wrong_magic = datagram(mine, 0, 0);
    wrong_magic[3] = 'V';
    std::vector<std::uint8_t> short_ack = datagram(mine, 0, 0);
    short_ack.pop_back();
    const Case cases[] = {
        {"a bare acknowledgement", datagram(mine, 0, 0), 2, DatagramKind::ack},
        {"an acknowledgement with a tail", datagram(mine, 0, 40), 1, DatagramKind::ack},
        {"20 bytes", short_ack, 2, DatagramKind::ignored},
        {"another magic", wrong_magic, 2, DatagramKind::ignored},
        {"another token", datagram(token_of(2), 0, 0), 2, DatagramKind::ignored},
        {"media of the smallest size", datagram(mine, 2, kMinMediaDatagram - kHeaderSize), 2, DatagramKind::media},
        {"media one byte short", datagram(mine, 2, kMinMediaDatagram - kHeaderSize - 1), 2, DatagramKind::ignored},
        {"media of the other side", datagram(mine, 1, 100), 2, DatagramKind::ignored},
        {"a hello", datagram(mine, 1, 0), 1, DatagramKind::ignored},
        {"type 3", datagram(mine, 3, 100), 2, DatagramKind::ignored},
        {"empty", {}, 2, DatagramKind::ignored},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_datagram(c.datagram, mine, c.media_type).kind, c.want) << c.name;
    }
    const std::vector<std::uint8_t> media = datagram(mine, 2, 60);
    const Classified m = classify_datagram(media, mine, 2);
    EXPECT_EQ(m.header.size(), kHeaderSize);
    EXPECT_EQ(m.nonce.data(), media.data() + 21);
    EXPECT_EQ(m.nonce.size(), kNonceSize);
    EXPECT_EQ(m.sealed.data(), media.data() + 33);
    EXPECT_EQ(m.sealed.size(), media.size() - 33);
}

TEST(UdpDatagram, FragmentRecordLayoutAndParse) {
    const std::vector<std::uint8_t> chunk = bytes("xyz");
    const std::vector<std::uint8_t> record = encode_fragment_record({0x01020304, 5, 6, 1920, 1080}, chunk);
    const std::vector<std::uint8_t> want = {1, 1, 2, 3, 4, 0, 5, 0, 6, 0x07, 0x80, 0x04, 0x38, 'x', 'y', 'z'};
    EXPECT_EQ(record, want);
    const std::optional<Fragment> f = parse_fragment_record(record);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->header.frame_id, 0x01020304u);
    EXPECT_EQ(f->header.index, 5);
    EXPECT_EQ(f->header.count, 6);
    EXPECT_EQ(f->header.width, 1920);
    EXPECT_EQ(f->header.height, 1080);
    EXPECT_EQ(std::vector<std::uint8_t>(f->chunk.begin(), f->chunk.end()), chunk);

    std::vector<std::uint8_t> v2 = record;
    v2[0] = 2;
    EXPECT_FALSE(parse_fragment_record(v2));
    EXPECT_FALSE(parse_fragment_record(std::span(record).first(12)));
    EXPECT_TRUE(parse_fragment_record(std::span(record).first(13))) << "an empty chunk is a record";
}

TEST(UdpDatagram, FragmentCountsAndChunks) {
    struct Case {
        std::size_t size;
        std::optional<std::uint16_t> count;
        std::size_t last_chunk;
    };
    for (const Case& c : {Case{0, std::nullopt, 0}, Case{1, 1, 1}, Case{1150, 1, 1150}, Case{1151, 2, 1},
                          Case{65535u * 1150u, 65535, 1150}, Case{65535u * 1150u + 1, std::nullopt, 0}}) {
        EXPECT_EQ(fragment_count(c.size), c.count) << c.size;
        if (!c.count || c.size > 100000) continue;
        std::vector<std::uint8_t> frame(c.size);
        std::iota(frame.begin(), frame.end(), 0);
        std::vector<std::uint8_t> joined;
        for (std::uint16_t i = 0; i < *c.count; ++i) {
            const auto chunk = fragment_chunk(frame, i);
            joined.insert(joined.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(fragment_chunk(frame, static_cast<std::uint16_t>(*c.count - 1)).size(), c.last_chunk);
        EXPECT_EQ(joined, frame);
        EXPECT_TRUE(fragment_chunk(frame, *c.count).empty());
    }
}

struct Feed {
    FrameAssembler assembler;
    std::vector<std::uint32_t> delivered;
    std::vector<std::vector<std::uint8_t>> payloads;
    void add(std::uint32_t id, std::uint16_t index, std::uint16_t count, std::string_view chunk,
             std::int64_t now_ns = 0) {
        const std::vector<std::uint8_t> record = encode_fragment_record({id, index, count, 64, 48}, bytes(chunk));
        if (auto frame = assembler.add(*parse_fragment_record(record), now_ns)) {
            EXPECT_EQ(frame->width, 64);
            EXPECT_EQ(frame->height, 48);
            delivered.push_back(frame->frame_id);
            payloads.push_back(frame->bytes);
        }
    }
};

TEST(UdpFrameAssembler, JoinsFragmentsInIndexOrderWhateverTheArrival) {
    Feed f;
    f.add(3, 2, 3, "c");
    f.add(3, 0, 3, "a");
    f.add(3, 0, 3, "A");  // a repeated index replaces the earlier chunk
    EXPECT_TRUE(f.delivered.empty());
    f.add(3, 1, 3, "b");
    ASSERT_EQ(f.delivered, (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(f.payloads[0], bytes("Abc"));
    EXPECT_EQ(f.assembler.pending_frames(), 0u);
}

TEST(UdpFrameAssembler, OrderAndDiscardRules) {
    Feed f;
    f.add(0, 0, 1, "zero");
    f.add(8, 0, 2, "8a");
    f.add(7, 0, 2, "7a");
    f.add(9, 0, 1, "nine");  // completes 9: 7 and 8 go
    EXPECT_EQ(f.assembler.pending_frames(), 0u);
    f.add(8, 1, 2, "8b");  // older than the last delivered
    f.add(9, 0, 1, "again");
    f.add(7, 0, 1, "late");
    EXPECT_EQ(f.delivered, (std::vector<std::uint32_t>{0, 9}));

    f.add(10, 0, 0, "count zero");
    f.add(10, 2, 2, "index past count");
    EXPECT_EQ(f.assembler.pending_frames(), 0u);

    f.add(11, 0, 3, "x");
    f.add(11, 1, 2, "disagrees");  // discards frame 11 with this fragment
    EXPECT_EQ(f.assembler.pending_frames(), 0u);
    f.add(11, 1, 2, "y");
    f.add(11, 0, 2, "x");
    EXPECT_EQ(f.delivered.back(), 11u);

    f.add(12, 0, 1, "");  // a frame of no bytes is never delivered
    EXPECT_EQ(f.delivered.back(), 11u);
    f.add(12, 0, 1, "late but not stale");
    EXPECT_EQ(f.delivered.back(), 12u);
}

TEST(UdpFrameAssembler, IncompleteFramesExpireAfterTwoSeconds) {
    Feed f;
    f.add(20, 0, 2, "a", 0);
    f.add(21, 0, 2, "a", FrameAssembler::kExpiryNs);
    EXPECT_EQ(f.assembler.pending_frames(), 2u) << "exactly 2 s old is kept";
    f.add(21, 1, 2, "b", FrameAssembler::kExpiryNs + 1);
    EXPECT_EQ(f.delivered, (std::vector<std::uint32_t>{21}));
    f.add(30, 0, 2, "a", 10 * FrameAssembler::kExpiryNs);
    f.add(31, 0, 2, "a", 11 * FrameAssembler::kExpiryNs + 1);
    EXPECT_EQ(f.assembler.pending_frames(), 1u);
    f.add(30, 1, 2, "b", 11 * FrameAssembler::kExpiryNs + 2);
    EXPECT_EQ(f.delivered.back(), 21u) << "frame 30 expired; its late half starts a new assembly";
}

}  // namespace
}  // namespace qor::udp
