// The host's direct peer against the operator simulator's werift peer
// (tools/devserver/operator/direct-peer.mjs), the signals relayed by the
// test as the server relay would: the road to "direct", the channels as
// another WebRTC stack sees them, VLW2 both ways, the health checks and the
// faults the operator can be told to commit.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "direct/peer.h"
#include "direct/peer_tests/operator_client.h"
#include "direct/peer_tests/peer_testing.h"
#include "direct/vlw2_fragment.h"

namespace qor::direct {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PathReport;

// One host peer and one operator, the signals relayed between them.
struct Harness {
    explicit Harness(const Json& behaviour) : client(std::make_unique<testing::OperatorClient>()) {
        client->send(Json{{"op", "start"}, {"behaviour", behaviour}});
        host = std::make_unique<Peer>(testing::host_config(true), events.signal_out(), events.message_in(),
                                      events.path_changed());
        testing::OperatorClient* c = client.get();
        events.on_signal = [c](const Json& s) { c->send(Json{{"op", "signal"}, {"payload", s}}); };
        client->set_host(host.get());
    }
    ~Harness() {
        client->set_host(nullptr);
        host.reset();
        client->send(Json{{"op", "close"}});
        client.reset();
        EXPECT_TRUE(testing::wait_for_peer_threads(10s));
    }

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
    // Starts the host's peer; the time it took to become direct.
    std::chrono::milliseconds connect() {
        const auto begin = Clock::now();
        EXPECT_TRUE(host->start());
        EXPECT_TRUE(events().wait_path(Path::direct, 6000ms)) << "never direct";
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    }
    Json operator_state() {
        auto s = client->state();
        return s ? *s : Json{};
    }
    testing::PeerEvents& events() { return harness->events; }
    void TearDown() override { harness.reset(); }

    std::unique_ptr<Harness> harness;
    Peer* host = nullptr;
    testing::OperatorClient* client = nullptr;
};

TEST_F(OperatorPeer, BecomesDirectCarriesVlw2AndStaysHealthy) {
    start_operator();
    const auto took = connect();
    EXPECT_LT(took, 6000ms);
    EXPECT_EQ(events().paths(), (std::vector<PathReport>{{Path::negotiating, "direct_negotiating"},
                                                       {Path::direct, "direct_connected"}}));
    // The channels as werift sees them.
    for (const char* label : {"screen", "control", "file"}) {
        auto info = client->wait_event(3000ms, [&](const Json& e) {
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
    EXPECT_TRUE(testing::poll_until(5000ms, [&] { return host->healthy(); }));

    // 5 MiB in 322 fragments, acknowledged by the operator. The screen
    // channel retransmits a fragment once at most, and a message with a lost
    // fragment is given up on both sides, as a newer frame would follow; on
    // a loaded machine werift acknowledges late enough for some fragments to
    // be given up. A few tries are allowed, each after a small message whose
    // acknowledgement clears the stall count.
    std::string screen(screen_message_limit, '\0');
    for (std::size_t i = 0; i < screen.size(); ++i) screen[i] = static_cast<char>(i * 7 + (i >> 11));
    std::optional<Json> arrived;
    for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(testing::poll_until(5000ms, [&] { return host->send_screen_anchor("small"); }))
                << events().paths().back().reason;
        }
        ASSERT_TRUE(testing::poll_until(5000ms, [&] { return host->send_screen_anchor(screen); }))
            << events().paths().back().reason;
        arrived = client->wait_event(4000ms, [](const Json& e) {
            return e.get("what").string_or("") == "screen" && e.get("bytes").number_or(0) == double(screen_message_limit);
        });
    }
    ASSERT_TRUE(arrived) << operator_state().dump();
    EXPECT_EQ(arrived->get("fragments").int_or(0), 322);
    EXPECT_EQ(arrived->get("sha256").string_or(""), testing::sha256_hex(screen));
    EXPECT_TRUE(testing::poll_until(3000ms, [&] { return !host->screen_busy() && host->screen_ready(); }));

    // The operator's own screen message, reassembled and acknowledged by the host.
    client->send(Json{{"op", "screen"}, {"bytes", 40000}, {"id", 1}});
    EXPECT_TRUE(events().wait_message("screen", std::string(40000, 'Z'), 10000ms));
    client->send(Json{{"op", "control"}, {"text", "hello"}});
    EXPECT_TRUE(events().wait_message("control", "hello", 5000ms));
    ASSERT_TRUE(host->send("file", std::string(65536, 'f')));
    EXPECT_TRUE(client->wait_event(5000ms, "file"));

    // The host answers the operator's pings (one that comes before the host
    // is direct is dropped; they come every 2000 ms).
    Json s;
    EXPECT_TRUE(testing::poll_until(5000ms, [&] {
        s = operator_state();
        return s.get("counts").get("echoesReceived").int_or(0) >= 1;
    })) << events().paths().back().reason << " " << s.dump();
    const Json& counts = s.get("counts");
    EXPECT_GE(counts.get("pingsReceived").int_or(0), 1);
    EXPECT_EQ(counts.get("badWan").int_or(-1), 0);         // every p2p.wan text had the expected form
    EXPECT_EQ(host->path(), Path::direct) << events().paths().back().reason;

    host->close();
    EXPECT_EQ(events().paths().back(), (PathReport{Path::closed, "session_closed"}));
    EXPECT_TRUE(client->wait_event(10000ms, "channel_closed"));
}

TEST_F(OperatorPeer, NoEchoesEndItAbout8SecondsAfterTheLastOne) {
    start_operator(Json{{"echoes", false}});
    connect();
    const auto direct_at = Clock::now();
    ASSERT_TRUE(events().wait_path(Path::relay, 12000ms));
    const auto after = Clock::now() - direct_at;
    EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, "direct_health_timeout"}));
    EXPECT_GE(after, 7900ms);
    EXPECT_LT(after, 9500ms);
    EXPECT_FALSE(host->healthy());
}

TEST_F(OperatorPeer, UnacknowledgedScreenMessagesStallAfterThree) {
    start_operator(Json{{"frameAcks", false}});
    connect();
    const auto begin = Clock::now();
    int sent = 0;
    // A frame whenever the screen is ready, as the screen sender offers them.
    testing::poll_until(10000ms, [&] {
        if (host->path() != Path::direct) return true;
        if (host->screen_ready() && host->send("screen", std::string(30000, 's'))) ++sent;
        return false;
    });
    const auto took = Clock::now() - begin;
    ASSERT_TRUE(events().wait_path(Path::relay, 2000ms));  // the report follows the state
    EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, "direct_screen_stalled"}));
    EXPECT_GE(sent, 3);
    EXPECT_GE(took, 3 * 1200ms);
    EXPECT_LT(took, 8000ms);  // before any health time-out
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
        ASSERT_TRUE(events().wait_path(Path::relay, 8000ms));
        EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, c.reason}));
        harness.reset();
    }
}

TEST_F(OperatorPeer, TheOperatorAsksForTheRelay) {
    start_operator();
    connect();
    client->send(Json{{"op", "relay"}});
    ASSERT_TRUE(events().wait_path(Path::relay, 5000ms));
    EXPECT_EQ(events().paths().back(), (PathReport{Path::relay, "direct_peer_requested_relay"}));
}

}  // namespace
}  // namespace qor::direct
