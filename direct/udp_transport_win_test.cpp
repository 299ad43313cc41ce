#include "direct/udp_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "direct/udp_cipher_win.h"
#include "direct/udp_transport_testing.h"
#include "foundation/utilities.h"

namespace qor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Published AES-256-GCM vectors with 96-bit nonces (test cases 13 to 16 of
// the mode's original paper).
TEST(UdpCipher, PublishedVectors) {
    struct Case {
        const char *key, *nonce, *aad, *plain, *cipher, *tag;
    };
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
         "57ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
         "57ba637b39",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        const udp::GcmCipher cipher(hex(c.key));
        Bytes want = hex(c.cipher);
        const Bytes tag = hex(c.tag);
        want.insert(want.end(), tag.begin(), tag.end());
        EXPECT_EQ(cipher.seal(hex(c.plain), hex(c.aad), hex(c.nonce)), want) << c.tag;
        EXPECT_EQ(cipher.open(want, hex(c.aad), hex(c.nonce)), hex(c.plain)) << c.tag;
    }
}

TEST(UdpCipher, AnyFlippedBitFailsTheTag) {
    const udp::GcmCipher cipher(Bytes(32, 7));
    const Bytes header(21, 3), nonce(12, 9), plain(40, 1);
    const Bytes sealed = cipher.seal(plain, header, nonce);
    ASSERT_EQ(sealed.size(), plain.size() + 16);
    for (std::size_t bit = 0; bit < (header.size() + nonce.size() + sealed.size()) * 8; ++bit) {
        Bytes h = header, n = nonce, s = sealed;
        std::size_t byte = bit / 8;
        Bytes& target = byte < h.size() ? h : byte < h.size() + n.size() ? n : s;
        if (byte >= h.size()) byte -= h.size();
        if (&target == &s) byte -= n.size();
        target[byte] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_TRUE(cipher.open(s, h, n).empty()) << "bit " << bit;
    }
    EXPECT_TRUE(cipher.open(Bytes(15), header, nonce).empty());
    EXPECT_TRUE(cipher.open(sealed, header, Bytes(11)).empty());
    EXPECT_TRUE(cipher.seal(plain, header, Bytes(13)).empty());
}

std::string b64(std::size_t n, std::uint8_t fill) { return qor::base64_encode(std::string(n, static_cast<char>(fill))); }

TEST(UdpTransportSetup, RefusesBadSessionData) {
    struct Case {
        int role;
        std::string token, key;
    };
    const Case cases[] = {{0, b64(16, 1), b64(32, 2)},  {3, b64(16, 1), b64(32, 2)}, {1, b64(15, 1), b64(32, 2)},
                          {1, b64(17, 1), b64(32, 2)},  {1, b64(16, 1), b64(31, 2)}, {2, b64(16, 1), "not base64!"},
                          {1, "", b64(32, 2)}};
    for (const Case& c : cases) {
        try {
            UdpTransport t("127.0.0.1", 1, c.role, c.token, c.key, nullptr, nullptr);
            ADD_FAILURE() << "accepted role " << c.role;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "UDP 세션 정보가 올바르지 않습니다.");
        }
    }
}

TEST(UdpTransportSetup, StartRefusals) {
    struct Case {
        std::string host;
        bool cancelled;
        const char* want;
    };
    const Case cases[] = {{std::string(254, 'a'), false, "UDP 서버 주소를 확인해 주세요."},
                          {"", false, "UDP 서버 주소를 확인해 주세요."},
                          {std::string("127.0.0.1\0x", 11), false, "UDP 서버 주소를 확인해 주세요."},
                          {"127.0.0.1", true, "UDP 연결 작업이 취소되었습니다."}};
    for (const Case& c : cases) {
        UdpTransport t(c.host, 9, 1, b64(16, 1), b64(32, 2), nullptr, nullptr);
        std::string error;
        EXPECT_FALSE(t.start(error, [&] { return c.cancelled; }));
        EXPECT_EQ(error, c.want);
        EXPECT_FALSE(t.start(error, nullptr));
        EXPECT_EQ(error, "새 UDP 연결 객체가 필요합니다.");
    }
}

struct UdpTransportTest : ::testing::Test {
    testing_udp::Relay relay;
    std::string token = b64(16, 0x5a);
    std::string key = b64(32, 0x33);
    udp::Token raw_token = testing_udp::token_bytes(token);
    std::mutex mutex;
    int ready_calls = 0;

    std::unique_ptr<UdpTransport> make(int role, UdpTransport::FrameCallback on_frame = nullptr,
                                       std::shared_ptr<udp::SocketIo> io = nullptr) {
        auto t = std::make_unique<UdpTransport>(
            "127.0.0.1", relay.port(), role, token, key, std::move(on_frame),
            [this] {
                std::lock_guard lock(mutex);
                ++ready_calls;
            },
            std::move(io));
        std::string error;
        EXPECT_TRUE(t->start(error, nullptr)) << error;
        return t;
    }
    int readies() {
        std::lock_guard lock(mutex);
        return ready_calls;
    }
};

TEST_F(UdpTransportTest, HelloAckAndFramesThatTheRelayCanOpen) {
    auto io = std::make_shared<testing_udp::FaultyIo>();
    auto host = make(1, nullptr, io);
    const std::optional<testing_udp::Datagram> hello = relay.receive(std::chrono::seconds(5));
    ASSERT_TRUE(hello);
    const udp::Header want = udp::encode_header(raw_token, 1);
    EXPECT_EQ(hello->bytes, Bytes(want.begin(), want.end()));

    const Bytes frame = testing_udp::pattern(2501);
    EXPECT_FALSE(host->send_frame(frame, 1, 640, 480)) << "no acknowledgement yet";

    // Acknowledgements that must not count: another token, and the right
    // one from an address other than the relay's.
    testing_udp::Relay stranger;
    stranger.send_to(hello->from, testing_udp::ack(raw_token));
    relay.send_to(hello->from, testing_udp::ack(udp::Token{}));
    ASSERT_TRUE(testing_udp::eventually([&] { return io->received() >= 1; }));
    EXPECT_FALSE(host->ready()) << "the stranger's or the wrong token's acknowledgement counted";
    EXPECT_EQ(io->received(), 1u) << "the socket took a datagram from an address other than the relay's";
    relay.send_to(hello->from, Bytes(1500, 0xee));  // longer than the receive buffer
    relay.send_to(hello->from, testing_udp::ack(raw_token, 5));
    ASSERT_TRUE(testing_udp::eventually([&] { return host->ready(); }));
    relay.send_to(hello->from, testing_udp::ack(raw_token));
    ASSERT_TRUE(testing_udp::eventually([&] { return readies() >= 1; }));

    struct Case {
        int width, height;
        std::size_t size;
        bool ok;
    };
    for (const Case& c : {Case{0, 1, 10, false}, Case{1, 0, 10, false}, Case{65536, 1, 10, false},
                          Case{1, 65536, 10, false}, Case{1, 1, 0, false}, Case{65535, 65535, 1, true}}) {
        EXPECT_EQ(host->send_frame(Bytes(c.size, 1), 2, c.width, c.height), c.ok) << c.width << "x" << c.height;
    }
    relay.drain();
    ASSERT_TRUE(host->send_frame(frame, 7, 640, 480));
    const udp::GcmCipher cipher(testing_udp::token_bytes<32>(key));
    Bytes joined;
    for (std::uint16_t i = 0; i < 3; ++i) {
        const std::optional<testing_udp::Datagram> d = relay.receive_media(std::chrono::seconds(5));
        ASSERT_TRUE(d);
        ASSERT_LE(d->bytes.size(), udp::kMaxMediaDatagram);
        const udp::Classified c = udp::classify_datagram(d->bytes, raw_token, 1);
        ASSERT_EQ(c.kind, udp::DatagramKind::media);
        const Bytes plain = cipher.open(c.sealed, c.header, c.nonce);
        const std::optional<udp::Fragment> f = udp::parse_fragment_record(plain);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->header.frame_id, 7u);
        EXPECT_EQ(f->header.index, i);
        EXPECT_EQ(f->header.count, 3);
        EXPECT_EQ(f->header.width, 640);
        EXPECT_EQ(f->header.height, 480);
        joined.insert(joined.end(), f->chunk.begin(), f->chunk.end());
    }
    EXPECT_EQ(joined, frame);
    EXPECT_EQ(readies(), 1) << "two acknowledgements, one ready callback";
}

TEST_F(UdpTransportTest, ReceiverAssemblesWhatTheHostSendsThroughTheRelay) {
    std::mutex frames_mutex;
    std::vector<std::pair<std::uint32_t, Bytes>> frames;
    auto viewer = make(2, [&](Bytes bytes, std::uint32_t id, int w, int h) {
        EXPECT_EQ(w, 1920);
        EXPECT_EQ(h, 1080);
        std::lock_guard lock(frames_mutex);
        frames.emplace_back(id, std::move(bytes));
    });
    auto host = make(1);
    // The relay: acknowledges both hellos, then forwards the host's media
    // to the viewer, flipping one bit of every datagram of frame 2.
    testing_udp::Forwarder forwarder(relay, raw_token, key);
    ASSERT_TRUE(testing_udp::eventually([&] { return host->ready() && viewer->ready(); }));
    const Bytes one = testing_udp::pattern(5000), two = testing_udp::pattern(3000), three = testing_udp::pattern(1150);
    forwarder.corrupt_frame(2);
    ASSERT_TRUE(host->send_frame(one, 1, 1920, 1080));
    ASSERT_TRUE(host->send_frame(two, 2, 1920, 1080));
    ASSERT_TRUE(host->send_frame(three, 3, 1920, 1080));
    ASSERT_TRUE(testing_udp::eventually([&] {
        std::lock_guard lock(frames_mutex);
        return frames.size() >= 2;
    }));
    std::lock_guard lock(frames_mutex);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, 1u);
    EXPECT_EQ(frames[0].second, one);
    EXPECT_EQ(frames[1].first, 3u);
    EXPECT_EQ(frames[1].second, three);
}

TEST_F(UdpTransportTest, ConnectionResetsAndFailedHellosChangeNothing) {
    auto io = std::make_shared<testing_udp::FaultyIo>();
    io->fail_sends(1);       // the first hello cannot go
    io->reset_receives(3);   // the next three receives report WSAECONNRESET
    auto host = make(1, nullptr, io);
    const auto started = std::chrono::steady_clock::now();
    const std::optional<testing_udp::Datagram> hello = relay.receive(std::chrono::seconds(6));
    ASSERT_TRUE(hello) << "the hello after a failed one";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    relay.send_to(hello->from, testing_udp::ack(raw_token));
    ASSERT_TRUE(testing_udp::eventually([&] { return io->resets_left() == 0; }));
    relay.send_to(hello->from, testing_udp::ack(raw_token));
    ASSERT_TRUE(testing_udp::eventually([&] { return host->ready(); })) << "the receive loop survived the resets";
    EXPECT_TRUE(host->send_frame(Bytes(10, 1), 1, 1, 1));
}

// Each send is timed from before it began to after it returned, so a
// loaded machine that runs this test late can stretch neither bound: every
// accepted send began less than 5 s after the acknowledgement was seen, and
// the first refused one ended at least 5 s after it was sent.
TEST_F(UdpTransportTest, FramesStopFiveSecondsAfterTheLastAcknowledgement) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    auto io = std::make_shared<testing_udp::FaultyIo>();
    auto host = make(1, nullptr, io);
    const std::optional<testing_udp::Datagram> hello = relay.receive(std::chrono::seconds(5));
    ASSERT_TRUE(hello);
    const auto ack_sent = steady_clock::now();
    relay.send_to(hello->from, testing_udp::ack(raw_token));
    ASSERT_TRUE(testing_udp::eventually([&] { return host->ready(); }));
    const auto acked = steady_clock::now();
    EXPECT_TRUE(host->send_frame(Bytes(10, 1), 1, 1, 1));
    steady_clock::duration last_accepted_began{};
    std::optional<steady_clock::duration> refused_ended;
    // Generous: the refusal is due 5 s after the acknowledgement.
    for (const auto give_up = acked + std::chrono::seconds(10); !refused_ended && steady_clock::now() < give_up;) {
        relay.drain();
        const std::uint64_t sends = io->media_sends();
        const auto began = steady_clock::now();
        const bool sent = host->send_frame(Bytes(10, 1), 2, 1, 1);
        const auto ended = steady_clock::now();
        if (sent) {
            last_accepted_began = began - acked;
        } else if (io->media_sends() == sends) {
            // Refused for staleness: refused before anything is sent.
            refused_ended = ended - ack_sent;
        }
        // Otherwise a datagram of the frame did not go (a loaded machine's
        // socket was busy); frames keep being offered until one is refused.
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(refused_ended) << "frames still went 10 s after the last acknowledgement";
    EXPECT_LT(last_accepted_began, milliseconds(UdpTransport::kAckFreshMs));
    EXPECT_GE(*refused_ended, milliseconds(UdpTransport::kAckFreshMs));
}

TEST_F(UdpTransportTest, CloseFromTheReadyCallbackReturnsAndCloseWaitsForASend) {
    UdpTransport* self = nullptr;
    std::atomic<bool> closed_in_callback{false};
    auto t = std::make_unique<UdpTransport>("127.0.0.1", relay.port(), 1, token, key, nullptr, [&] {
        self->close();
        closed_in_callback = true;
    });
    self = t.get();
    std::string error;
    ASSERT_TRUE(t->start(error, nullptr));
    const std::optional<testing_udp::Datagram> hello = relay.receive(std::chrono::seconds(5));
    ASSERT_TRUE(hello);
    relay.send_to(hello->from, testing_udp::ack(raw_token));
    ASSERT_TRUE(testing_udp::eventually([&] { return closed_in_callback.load(); }));
    t->close();
    EXPECT_FALSE(t->send_frame(Bytes(10, 1), 1, 1, 1)) << "stopped";

    // A close from another thread while a frame is being sent returns only
    // after the datagram being sent, and the frame is then cut short.
    auto io = std::make_shared<testing_udp::FaultyIo>();
    auto host = make(1, nullptr, io);
    const std::optional<testing_udp::Datagram> hello2 = relay.receive(std::chrono::seconds(5));
    ASSERT_TRUE(hello2);
    relay.send_to(hello2->from, testing_udp::ack(raw_token));
    ASSERT_TRUE(testing_udp::eventually([&] { return host->ready(); }));
    io->hold_sends();
    std::thread sender([&] { EXPECT_FALSE(host->send_frame(testing_udp::pattern(20000), 9, 10, 10)); });
    ASSERT_TRUE(io->wait_held());
    std::atomic<bool> close_done{false};
    std::thread closer([&] {
        host->close();
        close_done = true;
    });
    // close stops the receive and hello threads first; once both have
    // ended it is waiting for the sender's lease alone.
    ASSERT_TRUE(io->wait_transport_threads_ended(std::chrono::seconds(10)));
    // A quiet window, the behaviour under test: close must not return while the send is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(close_done.load()) << "close waits for the send in progress";
    io->let_go();
    sender.join();
    closer.join();
    EXPECT_TRUE(close_done.load());
}

}  // namespace
}  // namespace qor
