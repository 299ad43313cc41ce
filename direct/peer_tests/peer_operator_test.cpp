// The host's direct peer against the operator simulator's werift peer
// (tools/devserver/operator/direct-peer.mjs), the signals relayed by the
// test as the server relay would: the road to "direct", the channels as
// another WebRTC stack sees them, VLW2 both ways, the health checks and the
// faults the operator can be told to commit.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "direct/peer.h"
#include "direct/peer_tests/operator_client.h"
#include "direct/peer_tests/peer_testing.h"
#include "direct/vlw2_fragment.h"
#include "foundation/worker_thread.h"
#include "rtc/udp_socket.h"

namespace qor::direct {
namespace {

using namespace std::chrono_literals;
using testing::PathReport;

std::string pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + (i >> 11) + static_cast<std::size_t>(seed));
    return s;
}

// How long a test waits for what must come; only a failure waits this
// long, so it allows for a loaded machine running werift slowly.
constexpr auto patience = 30s;

// One host peer, on a clock the test moves, and one operator, the signals
// relayed between them.
struct Harness {
    explicit Harness(const Json& behaviour) : client(std::make_unique<testing::OperatorClient>()) {
        client->send(Json{{"op", "start"}, {"behaviour", behaviour}});
        host = std::make_unique<Peer>(testing::host_config(true), events.signal_out(), events.message_in(),
                                      events.path_changed(), clock.clock());
        testing::OperatorClient* c = client.get();
        events.on_signal = [c](const Json& s) { c->send(Json{{"op", "signal"}, {"payload", s}}); };
        client->set_host(host.get());
    }
    // The peer's threads end before the client goes: a signal hand-over
    // under way at close still finishes into it.
    ~Harness() {
        client->set_host(nullptr);
        host.reset();
        EXPECT_TRUE(testing::wait_for_peer_threads(patience));
        client->send(Json{{"op", "close"}});
        client.reset();
    }

    testing::ManualClock clock;
    testing::PeerEvents events;
    std::unique_ptr<testing::OperatorClient> client;
    std::unique_ptr<Peer> host;
};

class OperatorPeer : public ::testing::Test {
protected:
    void start_operator(const Json& behaviour = Json::Members{}) {
        harness = std::make_unique<Harness>(behaviour);
        host = harness->host.get();
        client = harness->client.get();
    }
    void connect() {
        ASSERT_TRUE(host->start());
        ASSERT_TRUE(events().wait_path(Path::direct, patience))
            << "never direct: " << events().paths().back().reason << "; " << negotiation();
    }
    Json operator_state() {
        auto s = client->state(patience);
        return s ? *s : Json{};
    }
    // Waits until the operator's count of name is at least n.
    bool operator_counted(const char* name, int n) {
        return testing::poll_until(patience, [&] { return operator_state().get("counts").get(name).int_or(0) >= n; });
    }
    std::optional<Json> operator_screen_message(std::size_t bytes) {
        return client->wait_event(patience, [&](const Json& e) {
            return e.get("what").string_or("") == "screen" && e.get("bytes").number_or(0) == double(bytes);
        });
    }
    // For a failure's message: the host's last route report, what its
    // channels still buffer, and the operator's state.
    std::string situation() {
        return events().paths().back().reason + ", buffered control " + std::to_string(host->buffered_amount("control")) +
               " screen " + std::to_string(host->buffered_amount("screen")) + ", operator " + operator_state().dump();
    }
    // For a path that never became direct: the signals each side gave, the
    // operator's connection states and errors, and its state.
    std::string negotiation() {
        const auto describe = [](const std::vector<Json>& signals) {
            std::string out;
            for (const Json& s : signals)
                out += "\n    " + s.get("signalType").string_or(s.get("kind").string_or("?")) + " " +
                       s.get("candidate").string_or("");
            return out;
        };
        std::string out = "host signals:" + describe(events().signals()) + "\n  operator signals:" +
                          describe(client->signals()) + "\n  operator events:";
        for (const char* what : {"connection", "error"})
            for (const Json& e : client->events_of(what)) out += "\n    " + e.dump();
        return out + "\n  operator " + operator_state().dump();
    }
    void advance(std::chrono::milliseconds by) { harness->clock.advance(by); }
    testing::PeerEvents& events() { return harness->events; }
    void TearDown() override { harness.reset(); }

    std::unique_ptr<Harness> harness;
    Peer* host = nullptr;
    testing::OperatorClient* client = nullptr;
};

TEST_F(OperatorPeer, BecomesDirectCarriesVlw2AndStaysHealthy) {
    start_operator();
    connect();
    EXPECT_EQ(events().paths(), (std::vector<PathReport>{{Path::negotiating, "direct_negotiating"},
                                                       {Path::direct, "direct_connected"}}));
    // The channels as werift sees them.
    for (const char* label : {"screen", "control", "file"}) {
        auto info = client->wait_event(patience, [&](const Json& e) {
            return e.get("what").string_or("") == "channel" && e.get("label").string_or("") == label;
        });
        ASSERT_TRUE(info) << label;
        EXPECT_EQ(info->get("protocol").string_or(""), "vln-direct-v2");
        const bool screen = std::string(label) == "screen";
        EXPECT_EQ(info->get("ordered").bool_or(screen), !screen) << label;
        if (screen) {
            EXPECT_EQ(info->get("maxRetransmits").int_or(0), 1);
        }
    }
    // The host's first ping, echoed.
    EXPECT_TRUE(testing::poll_until(patience, [&] { return host->healthy(); }));

    // 5 MiB in 322 fragments, reassembled and acknowledged by werift: the
    // host's limits stand still, so neither werift's pace nor the time its
    // acknowledgement takes decides whether it arrives, and werift's socket
    // has room for all SCTP lets be in flight, so loopback loses no fragment.
    const std::string screen = pattern(screen_message_limit, 1);
    ASSERT_TRUE(host->send_screen_anchor(screen));
    const std::optional<Json> arrived = operator_screen_message(screen.size());
    ASSERT_TRUE(arrived) << situation();
    EXPECT_EQ(arrived->get("fragments").int_or(0), 322);
    EXPECT_EQ(arrived->get("sha256").string_or(""), testing::sha256_hex(screen));
    // An anchor goes only when nothing is in flight: the acknowledgement came.
    EXPECT_TRUE(testing::poll_until(patience, [&] { return host->send_screen_anchor("next"); })) << situation();
    EXPECT_TRUE(operator_screen_message(4));

    // The operator's own screen message, reassembled and acknowledged by the host.
    client->send(Json{{"op", "screen"}, {"bytes", 40000}, {"id", 1}});
    EXPECT_TRUE(events().wait_message("screen", std::string(40000, 'Z'), patience));
    client->send(Json{{"op", "control"}, {"text", "hello"}});
    EXPECT_TRUE(events().wait_message("control", "hello", patience));
    ASSERT_TRUE(host->send("file", std::string(65536, 'f')));
    EXPECT_TRUE(client->wait_event(patience, "file"));

    // The host answers the operator's pings (one that comes before the host
    // is direct is dropped; they come every 2000 ms).
    EXPECT_TRUE(operator_counted("echoesReceived", 1)) << situation();
    // The host pings every 2000 ms of its clock, and werift's echoes keep it
    // healthy past the 8000 ms that end a path without them. Each echo is
    // known to be in before the clock moves on: the operator's next control
    // text follows it on the ordered channel.
    for (int ping = 2; ping <= 5; ++ping) {
        SCOPED_TRACE(ping);
        advance(2000ms);
        ASSERT_TRUE(operator_counted("pingsReceived", ping)) << situation();
        const std::string mark = "after ping " + std::to_string(ping);
        client->send(Json{{"op", "control"}, {"text", mark}});
        ASSERT_TRUE(events().wait_message("control", mark, patience)) << situation();
    }
    EXPECT_TRUE(host->healthy());
    const Json counts = operator_state().get("counts");
    EXPECT_EQ(counts.get("badWan").int_or(-1), 0);  // every p2p.wan text had the expected form
    EXPECT_EQ(host->path(), Path::direct) << events().paths().back().reason;

    host->close();
    EXPECT_EQ(events().paths().back(), (PathReport{Path::closed, "session_closed"}));
    EXPECT_TRUE(client->wait_event(patience, "channel_closed"));
}

TEST_F(OperatorPeer, NoEchoesEndItAt8000Ms) {
    start_operator(Json{{"echoes", false}});
    connect();
    ASSERT_TRUE(operator_counted("pingsReceived", 1));
    // A ping leaves only from a tick whose health step found no time-out.
    advance(7999ms);
    ASSERT_TRUE(operator_counted("pingsReceived", 2)) << events().paths().back().reason;
    EXPECT_EQ(host->path(), Path::direct);
    advance(1ms);
    ASSERT_TRUE(events().wait_path(Path::relay, patience));
    EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, "direct_health_timeout"}));
    EXPECT_FALSE(host->healthy());
}

TEST_F(OperatorPeer, ThreeUnacknowledgedScreenMessagesStallThePath) {
    start_operator(Json{{"frameAcks", false}});
    connect();
    ASSERT_TRUE(operator_counted("pingsReceived", 1));
    // The first message goes 801 ms after the first ping, so the tick that
    // judges it 1199 ms after its first fragment also sends the second ping
    // (due 2000 ms after the first): werift seeing that ping shows the
    // message was judged then.
    advance(801ms);
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        // Accepted once nothing is in flight: the one before was given up.
        ASSERT_TRUE(testing::poll_until(patience, [&] { return host->send_screen_anchor(pattern(100000, id)); }))
            << events().paths().back().reason;
        // Only a message whose first fragment went out counts as a stall
        // when it is given up.
        ASSERT_TRUE(testing::poll_until(patience, [&] {
            const Json s = operator_state();
            for (const char* list : {"partialScreenMessages", "screenMessages"})
                for (const Json& m : s.get(list).as_array())
                    if (m.get("id").string_or("") == std::to_string(id)) return true;
            return false;
        }));
        EXPECT_FALSE(host->send_screen_anchor("x"));  // still awaiting its acknowledgement
        EXPECT_EQ(host->path(), Path::direct);
        if (id == 1) {
            advance(1199ms);
            ASSERT_TRUE(operator_counted("pingsReceived", 2));
            EXPECT_FALSE(host->send_screen_anchor("x")) << "given up 1199 ms after its first fragment";
            advance(1ms);
        } else {
            advance(1200ms);
        }
    }
    ASSERT_TRUE(events().wait_path(Path::relay, patience));
    EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, "direct_screen_stalled"}));
}

TEST_F(OperatorPeer, ScriptedFaults) {
    struct Case {
        const char* what;
        Json behaviour;
        std::string reason;
    };
    const Case cases[] = {
        {"a=setup:actpass in the answer", Json{{"setup", "actpass"}}, "direct_signal_rejected"},
        {"129 candidates", Json{{"candidates", 129}}, "direct_candidate_limit"},
        {"a broken fragment", Json{{"badFragment", true}}, "direct_screen_fragment_rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_operator(c.behaviour);
        ASSERT_TRUE(host->start());
        ASSERT_TRUE(events().wait_path(Path::relay, patience));
        EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, c.reason}));
        harness.reset();
    }
}

TEST_F(OperatorPeer, TheOperatorAsksForTheRelay) {
    start_operator();
    connect();
    client->send(Json{{"op", "relay"}});
    ASSERT_TRUE(events().wait_path(Path::relay, patience));
    EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, "direct_peer_requested_relay"}));
}

// Loopback carries datagrams that are not the test's to the operator's port
// too: a STUN check, a DTLS or SCTP retransmission still meant for the
// socket that had the port before. They must not take the operator's
// replies away from the test (the answer would then never reach the host).
TEST_F(OperatorPeer, ForeignDatagramsLeaveTheRepliesWithTheTest) {
    start_operator();
    using rtc::impl::SocketAddress;
    rtc::impl::UdpSocket stray(rtc::impl::AddressFamily::ipv4, SocketAddress::from_numeric("127.0.0.1", 0));
    const char* port = std::getenv("VLN_DIRECT_OPERATOR_PORT");
    ASSERT_TRUE(port);
    const SocketAddress to = *SocketAddress::from_numeric("127.0.0.1", static_cast<std::uint16_t>(std::atoi(port)));
    // A STUN binding request's header, then its transaction id.
    const std::array<std::uint8_t, 20> binding{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    qor::WorkerThread sender([&](const qor::StopToken& stop) {
        while (!stop.stop_requested()) {
            stray.send_to(to, rtc::impl::ByteView(binding.data(), binding.size()));
            std::this_thread::sleep_for(20ms);
        }
    });
    connect();
    client->send(Json{{"op", "control"}, {"text", "still here"}});
    EXPECT_TRUE(events().wait_message("control", "still here", patience));
    EXPECT_TRUE(operator_counted("pingsReceived", 1));
}

}  // namespace
}  // namespace qor::direct
