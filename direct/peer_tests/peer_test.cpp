// The direct peer against a second one of its kind over loopback: the two
// ends of one session, the host's offerer and an answerer, with the
// signals handed across in memory.
#include "direct/peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "direct/peer_tests/peer_testing.h"
#include "direct/vlw2_fragment.h"

namespace qor::direct {
namespace {

using namespace std::chrono_literals;
using testing::host_config;
using testing::PathReport;
using testing::PeerEvents;

// How long a test waits for what must come; only a failure waits this long.
constexpr auto patience = 30s;

// Peers made here judge their limits on clock, which stands still unless
// the test moves it: a loaded machine's slow ticks and callbacks let no
// acknowledgement or echo limit pass.
std::unique_ptr<Peer> make_peer(PeerEvents& events, Peer::Config config,
                                const testing::ManualClock& clock = testing::ManualClock{}) {
    return std::make_unique<Peer>(std::move(config), events.signal_out(), events.message_in(), events.path_changed(),
                                  clock.clock());
}

// Each byte is bits 13 to 20 of a product plus the seed: with seed 1, byte 0 is 0 and byte 1 is
// 2654435762 >> 13 = 324027, cut to 187. The multiplier is odd, so neighbouring seeds such as 4
// and 5 differ in just one byte of each 8192. Tests that tell messages apart by seed need patterns
// at least that long.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

// Hands one peer's signals to another until stopped; stop waits for a
// hand-over in progress, so the target can go afterwards.
class SignalRelay {
public:
    // Keeps a reference to the caller's pointer, not its value, so a relay can be built before its
    // target peer exists. The pointer must outlive the relay.
    explicit SignalRelay(Peer*& target) : target_(target) {}
    void forward(const Json& signal) {
        std::lock_guard lock(mutex_);
        // Signals that come while the target is null or after stop are dropped, not queued. The
        // lock stays held through apply_signal, which is what makes stop wait.
        if (on_ && target_) target_->apply_signal(signal);
    }
    void stop() {
        std::lock_guard lock(mutex_);
        on_ = false;
    }

private:
    std::mutex mutex_;
    Peer*& target_;
    bool on_ = true;
};

std::optional<Json> wait_signal(PeerEvents& events, const std::string& type) {
    std::optional<Json> found;
    testing::poll_until(patience, [&] {
        // Runs through the whole list without a break, so of several signals of this type the
        // latest is returned. When patience runs out the result is empty.
        for (const Json& s : events.signals())
            if (s.get("signalType").string_or("") == type) found = s;
        return found.has_value();
    });
    return found;
}

class PeerTest : public ::testing::Test {
protected:
    // What the peers' callbacks reach, kept until every peer thread has
    // ended: a hand-over under way when a peer closes still finishes into it.
    template <typename T, typename... Args>
    T& kept(Args&&... args) {
        // Each object has its own heap allocation, so references handed out earlier stay valid
        // when the list grows. The shared_ptr<void> still destroys it as the T it was made as.
        auto object = std::make_shared<T>(std::forward<Args>(args)...);
        kept_.push_back(object);
        return *object;
    }
    // The fixture and its kept objects are destroyed after TearDown, so waiting here ends the
    // peers' threads before what their callbacks use goes. An override has to destroy its own
    // peers before calling this, or the wait cannot succeed.
    void TearDown() override { EXPECT_TRUE(testing::wait_for_peer_threads(patience)); }

private:
    std::vector<std::shared_ptr<void>> kept_;
};

TEST_F(PeerTest, RefusedConfigurations) {
    struct Case {
        const char* what;
        std::function<void(Peer::Config&)> change;
    };
    // Each case spoils one member of a configuration that is otherwise accepted. The numeric ones
    // sit one step outside their range: 129 characters against 128, and 999 and 30001 against 1000
    // to 30000.
    const Case cases[] = {
        {"empty token", [](Peer::Config& c) { c.session_token = ""; }},
        {"token of 129", [](Peer::Config& c) { c.session_token = std::string(129, 'a'); }},
        {"token with a space", [](Peer::Config& c) { c.session_token = "ab cd"; }},
        {"another ICE host", [](Peer::Config& c) { c.ice_host = "stun.example.com"; }},
        {"another port", [](Peer::Config& c) { c.ice_port = 3478; }},
        {"timeout 999", [](Peer::Config& c) { c.start_timeout_ms = 999; }},
        {"timeout 30001", [](Peer::Config& c) { c.start_timeout_ms = 30001; }},
    };
    for (const Case& c : cases) {
        PeerEvents& events = kept<PeerEvents>();
        Peer::Config config = host_config();
        c.change(config);
        auto peer = make_peer(events, config);
        EXPECT_FALSE(peer->start()) << c.what;
        // The refusal is reported before start returns, and relay is the first report: a refused
        // peer never passes through negotiating.
        EXPECT_EQ(events.paths(), (std::vector<PathReport>{{Path::relay, "direct_configuration_rejected"}})) << c.what;
        EXPECT_EQ(peer->path(), Path::relay);
        peer->close();
        peer->close();
        // One relay report and one closed report: the second close adds nothing.
        EXPECT_EQ(events.paths().size(), 2u) << c.what;
        EXPECT_EQ(events.paths().back(), (PathReport{Path::closed, "session_closed"}));
    }
}

TEST_F(PeerTest, StartsOnceAndDestructionReportsNothing) {
    PeerEvents& events = kept<PeerEvents>();
    auto peer = make_peer(events, host_config());
    ASSERT_TRUE(peer->start());
    // A second start returns false but leaves the running negotiation alone, as the single
    // negotiating report below shows.
    EXPECT_FALSE(peer->start());
    EXPECT_EQ(events.paths(), (std::vector<PathReport>{{Path::negotiating, "direct_negotiating"}}));
    // Before the path is direct the channels refuse messages instead of queueing them, and the
    // queries give their idle values.
    EXPECT_FALSE(peer->send("control", "x"));
    EXPECT_FALSE(peer->send("screen", "x"));
    EXPECT_EQ(peer->buffered_amount("file"), 0u);
    EXPECT_FALSE(peer->healthy());
    EXPECT_FALSE(peer->screen_busy());
    EXPECT_FALSE(peer->request_screen_reset());
    // The offer goes out through signal_out, checked by the same whitelist.
    EXPECT_TRUE(wait_signal(events, "offer"));
    // Destruction closes the peer silently, unlike close(), so the negotiating report stays the
    // only one.
    peer.reset();
    EXPECT_EQ(events.paths().size(), 1u);
}

// Two peers handing their signals to each other as they come.
class PeerPair : public PeerTest {
protected:
    void SetUp() override {
        host_owner = make_peer(host_events, host_config(true), clock);
        op_owner = make_peer(op_events, host_config(false), clock);
        // The plain pointers are what the relays read. They are set before the callbacks are wired
        // and before connect starts either peer.
        host = host_owner.get();
        op = op_owner.get();
        host_events.on_signal = [this](const Json& s) { to_operator.forward(s); };
        op_events.on_signal = [this](const Json& s) { to_host.forward(s); };
    }
    // The order matters. Stopping both relays first ensures that neither peer's signal thread is
    // inside the other peer, or enters it, when that one is destroyed. The base class then waits
    // for the threads, which may still use the events and relays of this fixture.
    void TearDown() override {
        to_operator.stop();
        to_host.stop();
        op_owner.reset();
        host_owner.reset();
        PeerTest::TearDown();
    }
    void connect() {
        // The answerer starts first because a peer ignores signals until it is started: an offer
        // that reached it earlier would be lost and the pair would never connect.
        ASSERT_TRUE(op->start());
        ASSERT_TRUE(host->start());
        ASSERT_TRUE(host_events.wait_path(Path::direct, patience)) << "host never direct";
        ASSERT_TRUE(op_events.wait_path(Path::direct, patience)) << "operator never direct";
    }

    testing::ManualClock clock;
    PeerEvents host_events;
    PeerEvents op_events;
    Peer* host = nullptr;
    Peer* op = nullptr;
    // Bound to the pointers declared above, which are still null here and get their values in
    // SetUp.
    SignalRelay to_operator{op};
    SignalRelay to_host{host};
    std::unique_ptr<Peer> host_owner;
    std::unique_ptr<Peer> op_owner;
};

TEST_F(PeerPair, ConnectsAndCarriesEveryChannel) {
    connect();
    EXPECT_EQ(host_events.paths(), (std::vector<PathReport>{{Path::negotiating, "direct_negotiating"},
                                                            {Path::direct, "direct_connected"}}));
    // Each side pings and echoes the other's pings.
    EXPECT_TRUE(testing::poll_until(patience, [&] { return host->healthy() && op->healthy(); }));

    // Loopback loses nothing while the pace keeps the screen channel's
    // buffer under its ceiling: the message arrives at its first send (a
    // fragment lost twice would give it up on both sides).
    // (5 MiB, the largest, goes to werift in peer_operator_test.cpp.)
    const std::string screen = pattern(2 * 1048576, 1);
    ASSERT_TRUE(host->send_screen_anchor(screen));
    EXPECT_TRUE(op_events.wait_message("screen", screen, patience)) << "the screen message was lost";
    // Acknowledged: an anchor goes only when nothing is in flight.
    EXPECT_TRUE(testing::poll_until(patience, [&] { return host->send_screen_anchor("next"); }));
    EXPECT_TRUE(op_events.wait_message("screen", "next", patience));
    // One byte over the channel's limit is refused at once and leaves the path direct, as the
    // sends that follow need.
    EXPECT_FALSE(host->send("screen", std::string(screen_message_limit + 1, 'x')));

    // 1048576 bytes is exactly the control limit, so this message passes and the same one with a
    // byte added is refused. The file channel is tested the same way at 65536 bytes, from the
    // other side.
    const std::string control = pattern(1048576, 2);
    ASSERT_TRUE(host->send("control", control));
    EXPECT_TRUE(op_events.wait_message("control", control, patience));
    EXPECT_FALSE(host->send("control", control + "x"));
    const std::string file = pattern(65536, 3);
    ASSERT_TRUE(op->send("file", file));
    EXPECT_TRUE(host_events.wait_message("file", file, patience));
    EXPECT_FALSE(op->send("file", file + "x"));
    EXPECT_FALSE(host->send("other", "x"));
    EXPECT_EQ(host->buffered_amount("other"), 0u);
    // Control texts that are not p2p.wan messages are delivered as they are.
    ASSERT_TRUE(op->send("control", R"({"kind":"chat","text":"x"})"));
    EXPECT_TRUE(host_events.wait_message("control", R"({"kind":"chat","text":"x"})", patience));

    host->close();
    EXPECT_EQ(host_events.paths().back(), (PathReport{Path::closed, "session_closed"}));
    // The side that did not call close sees the connection end as a failure and falls back to the
    // relay; it does not report closed.
    EXPECT_TRUE(op_events.wait_path(Path::relay, patience));
    // Negotiating, direct and closed: the other side's fallback adds no report here.
    EXPECT_EQ(host_events.paths().size(), 3u);
}

TEST_F(PeerPair, ScreenMessagesWaitForTheirAcknowledgementUntilPipelined) {
    connect();
    ASSERT_TRUE(host->send("screen", pattern(100000, 4)));
    // A plain send is accepted while the message before it is still unacknowledged, whereas an
    // anchor in the same situation is refused.
    ASSERT_TRUE(host->send("screen", pattern(100000, 5)));
    EXPECT_FALSE(host->send_screen_anchor("anchor"));
    EXPECT_TRUE(op_events.wait_message("screen", pattern(100000, 5), patience));
    // Accepted once the second message's acknowledgement is in.
    EXPECT_TRUE(testing::poll_until(patience, [&] { return host->send_screen_anchor("anchor"); }));
    EXPECT_TRUE(op_events.wait_message("screen", "anchor", patience));
    EXPECT_TRUE(host->request_screen_reset());
    for (unsigned k = 0; k < 5; ++k) {
        // Polling screen_ready before each send keeps the loop within what the channel takes, so a
        // refused send is a real failure.
        ASSERT_TRUE(testing::poll_until(patience, [&] { return host->screen_ready(); }));
        ASSERT_TRUE(host->send("screen", pattern(50000, 10 + k)));
    }
    // Seed 14 is the fifth and last message of the loop, 10 + 4.
    EXPECT_TRUE(op_events.wait_message("screen", pattern(50000, 14), patience));
    EXPECT_EQ(host->path(), Path::direct);
}

TEST_F(PeerPair, OperatorSignalsThatAreRefused) {
    struct Case {
        const char* what;
        std::function<Json(const Json& answer)> signal;
        std::string reason;
    };
    // Builds a new signal from the real answer with the first occurrence of one text replaced; the
    // answer itself is unchanged. Starting from a real SDP leaves the replaced text as the one
    // thing to object to.
    auto with_sdp = [](const Json& answer, const std::string& from, const std::string& to) {
        std::string sdp = answer.get("sdp").string_or("");
        const auto at = sdp.find(from);
        if (at != std::string::npos) sdp.replace(at, from.size(), to);
        return Json{{"kind", "p2p.signal"}, {"signalType", answer.get("signalType")}, {"sdp", sdp}};
    };
    // The second case also switches the setup value to actpass, which is what an offer carries, so
    // that the role is what gets refused. The last two cases ignore the answer and send a
    // candidate: one of type relay, one with a member beyond kind, signalType, candidate and mid.
    const Case cases[] = {
        {"actpass in the answer", [&](const Json& a) { return with_sdp(a, "a=setup:active", "a=setup:actpass"); },
         "direct_signal_rejected"},
        {"an offer to the offerer",
         [&](const Json& a) { return Json{{"kind", "p2p.signal"}, {"signalType", "offer"}, {"sdp", with_sdp(a, "a=setup:active", "a=setup:actpass").get("sdp")}}; },
         "direct_role_rejected"},
        {"a relayed candidate",
         [](const Json&) {
             return Json{{"kind", "p2p.signal"}, {"signalType", "candidate"},
                         {"candidate", "candidate:1 1 UDP 1 192.0.2.1 9 typ relay"}, {"mid", "0"}};
         },
         "direct_signal_rejected"},
        {"a fifth member",
         [](const Json&) {
             return Json{{"kind", "p2p.signal"}, {"signalType", "candidate"},
                         {"candidate", "candidate:1 1 UDP 1 192.0.2.1 9 typ host"}, {"mid", "0"}, {"x", "y"}};
         },
         "direct_signal_rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerEvents& h_events = kept<PeerEvents>();
        PeerEvents& o_events = kept<PeerEvents>();
        // The pointer lives in the kept list because the relay refers to it and a callback may
        // still reach the relay after this loop pass has ended.
        Peer*& target = kept<Peer*>(nullptr);
        SignalRelay& relay = kept<SignalRelay>(target);
        auto o = make_peer(o_events, host_config(false));
        auto h = make_peer(h_events, host_config(true));
        target = o.get();
        // Stopped on every way out, before the operator's peer goes.
        struct StopRelay {
            SignalRelay& relay;
            ~StopRelay() { relay.stop(); }
        } stop_relay{relay};
        // Only the host's signals are forwarded. The operator's answer stays in o_events, so the
        // host is still negotiating when the altered signal is applied and nothing else can have
        // settled its route.
        h_events.on_signal = [&relay](const Json& s) { relay.forward(s); };
        ASSERT_TRUE(o->start());
        ASSERT_TRUE(h->start());
        const std::optional<Json> answer = wait_signal(o_events, "answer");
        ASSERT_TRUE(answer);
        h->apply_signal(c.signal(*answer));
        // Checked without waiting: the refusal has to be reported by the time apply_signal
        // returns.
        EXPECT_EQ(h_events.paths().back(), (PathReport{Path::relay, c.reason}));
    }
}

TEST_F(PeerTest, MoreThan128OperatorCandidates) {
    PeerEvents& events = kept<PeerEvents>();
    auto peer = make_peer(events, host_config(true));
    ASSERT_TRUE(peer->start());
    // No operator peer exists here, so the candidates arrive before any answer and still count
    // towards the limit. Each has its own port, 20000 to 20127.
    for (int k = 0; k < 128; ++k) {
        peer->apply_signal(Json{{"kind", "p2p.signal"}, {"signalType", "candidate"},
                                {"candidate", "candidate:" + std::to_string(k) + " 1 UDP 1 127.0.0.1 " +
                                                  std::to_string(20000 + k) + " typ host"},
                                {"mid", "0"}});
    }
    // Exactly 128 candidates are still accepted; the next one ends the path.
    EXPECT_EQ(peer->path(), Path::negotiating);
    peer->apply_signal(Json{{"kind", "p2p.signal"}, {"signalType", "candidate"},
                            {"candidate", "candidate:x 1 UDP 1 127.0.0.1 30000 typ host"}, {"mid", "0"}});
    EXPECT_EQ(events.paths().back(), (PathReport{Path::relay, "direct_candidate_limit"}));
}

TEST_F(PeerTest, SignalsOutsideAStartedPeerAndAStartThatTimesOut) {
    PeerEvents& events = kept<PeerEvents>();
    Peer::Config config = host_config(true);
    // The shortest time-out a configuration may have. It runs out although the clock given to
    // make_peer stands still, so it is not judged on that clock.
    config.start_timeout_ms = 1000;
    auto peer = make_peer(events, config);
    peer->apply_signal(Json{{"kind", "p2p.signal"}});  // not started: ignored
    EXPECT_TRUE(events.paths().empty());
    ASSERT_TRUE(peer->start());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(events.wait_path(Path::relay, patience));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(events.paths().back(), (PathReport{Path::relay, "direct_timeout"}));
    // The peer's timer starts inside start(), a little before the test notes the time, so the
    // measured wait can fall short of 1000 ms; 900 ms leaves room for that.
    EXPECT_GE(waited, 900ms);
    peer->apply_signal(Json{{"kind", "p2p.signal"}});  // failed: ignored
    // Negotiating and relay: a signal applied after the failure adds no report.
    EXPECT_EQ(events.paths().size(), 2u);
}

TEST_F(PeerTest, CloseReturnsAtOnceWhileTheSignalHandOverIsStuck) {
    // The owner's signal_out blocks, as a stalled server connection does.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false, released = false;
    };
    // The callback holds its own reference to the gate, so the gate outlives this test body if the
    // signal thread is still leaving the callback.
    auto gate = std::make_shared<Gate>();
    std::mutex& mutex = gate->mutex;
    std::condition_variable& cv = gate->cv;
    bool& entered = gate->entered;
    bool& released = gate->released;
    PeerEvents& events = kept<PeerEvents>();
    events.on_signal = [gate](const Json&) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->cv.notify_all();
        // Holds the peer's signal thread until the test releases it. The flag stays set, so later
        // signals pass straight through.
        gate->cv.wait(lock, [&] { return gate->released; });
    };
    auto peer = make_peer(events, host_config(true));
    ASSERT_TRUE(peer->start());
    {
        std::unique_lock lock(mutex);
        // Goes on only once the hand-over is known to be stuck; otherwise close might run before
        // there was anything to wait for.
        ASSERT_TRUE(cv.wait_for(lock, patience, [&] { return entered; }));
    }
    // These queries must return while the hand-over is blocked, which they could not do if the
    // peer held its lock during the callback.
    EXPECT_EQ(peer->path(), Path::negotiating);
    EXPECT_FALSE(peer->screen_busy());
    // The hand-over is released only after close has returned.
    std::promise<void> closed;
    // close runs on its own thread so that the wait for it can have a limit: a close that hangs
    // becomes a failed expectation instead of a hanging test.
    std::thread closer([&] {
        peer->close();
        closed.set_value();
    });
    // An expectation and not an assertion, because the release and the join below must run even
    // when this fails: destroying a thread that is still joinable ends the program.
    EXPECT_EQ(closed.get_future().wait_for(patience), std::future_status::ready) << "close waited for the hand-over";
    {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    closer.join();
    EXPECT_EQ(events.paths().back(), (PathReport{Path::closed, "session_closed"}));
}

}  // namespace
}  // namespace qor::direct
