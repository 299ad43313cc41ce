// Two agents wired through an in-memory network with a manual clock.
#include "rtc/ice_agent.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace rtc::impl {
namespace {

struct Network;

struct Side {
    std::unique_ptr<IceAgent> agent;
    SocketAddress address;
    std::vector<Candidate> candidates;
    std::vector<IceState> states;
    std::vector<Bytes> data;
    int requests_seen = 0;
};

struct Network {
    struct InFlight {
        int to;  // side index
        SocketAddress from;
        Bytes datagram;
    };
    Side sides[2];
    std::deque<InFlight> queue;
    std::uint64_t now = 1000;
    bool cut = false;  // drop everything

    void make(int index, IceRole role, std::uint64_t tie_breaker, const char* ip) {
        Side& side = sides[index];
        side.address = *SocketAddress::from_numeric(ip, static_cast<std::uint16_t>(5000 + index));
        IceAgent::Hooks hooks;
        hooks.send = [this, index](int, const SocketAddress& to, const Bytes& d) {
            int other = 1 - index;
            if (cut || to != sides[other].address) return;
            if (looks_like_stun(d) && d[1] == 0x01 && d[0] == 0x00) ++sides[other].requests_seen;
            queue.push_back({other, sides[index].address, d});
        };
        hooks.local_candidate = [&side](const Candidate& c) { side.candidates.push_back(c); };
        hooks.state_changed = [&side](IceState s) { side.states.push_back(s); };
        hooks.data = [&side](ByteView d) { side.data.emplace_back(d.begin(), d.end()); };
        IceAgent::Config config{role, index ? "ufrB" : "ufrA", index ? "passwordpasswordBBBBBB" : "passwordpasswordAAAAAA",
                                tie_breaker, "0"};
        side.agent = std::make_unique<IceAgent>(config, hooks);
        side.agent->add_host_candidates(0, {side.address});
        side.agent->finish_gathering_setup();
    }

    void exchange() {
        for (int i = 0; i < 2; ++i) {
            Side& other = sides[1 - i];
            sides[i].agent->set_remote_credentials(i ? "ufrA" : "ufrB",
                                                   i ? "passwordpasswordAAAAAA" : "passwordpasswordBBBBBB", now);
            for (auto c : other.candidates) {
                c.resolve();
                sides[i].agent->add_remote_candidate(c, now);
            }
        }
    }

    // Delivers and ticks until both are completed or the time runs out.
    bool run_until_completed(std::uint64_t limit_ms) {
        std::uint64_t end = now + limit_ms;
        while (now < end) {
            if (sides[0].agent->state() == IceState::completed && sides[1].agent->state() == IceState::completed)
                return true;
            step(5);
        }
        return false;
    }

    // Delivers what is in flight, runs both agents' timers, moves the clock.
    void step(std::uint64_t ms) {
        while (!queue.empty()) {
            InFlight f = std::move(queue.front());
            queue.pop_front();
            sides[f.to].agent->on_datagram(0, f.from, f.datagram, now);
        }
        sides[0].agent->tick(now);
        sides[1].agent->tick(now);
        now += ms;
    }
};

TEST(IceAgent, ConnectsAndBothSidesSelectTheSamePair) {
    Network net;
    net.make(0, IceRole::controlling, 10, "127.0.0.1");
    net.make(1, IceRole::controlled, 20, "127.0.0.2");
    net.exchange();
    ASSERT_TRUE(net.run_until_completed(2000));
    auto a = net.sides[0].agent->selected_pair();
    auto b = net.sides[1].agent->selected_pair();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->first.candidate(), b->second.candidate());
    EXPECT_EQ(a->second.candidate(), b->first.candidate());
    EXPECT_EQ(a->first.type(), Candidate::Type::Host);
    EXPECT_EQ(net.sides[0].states.front(), IceState::checking);
    EXPECT_EQ(net.sides[0].states.back(), IceState::completed);

    // Data goes both ways on the route.
    auto route = net.sides[0].agent->route();
    ASSERT_TRUE(route);
    EXPECT_EQ(route->remote, net.sides[1].address);
    Bytes dtls_like{22, 254, 253, 0};
    net.sides[1].agent->on_datagram(0, net.sides[0].address, dtls_like, net.now);
    ASSERT_EQ(net.sides[1].data.size(), 1u);
    // From an address no check came from, data is dropped.
    net.sides[1].agent->on_datagram(0, *SocketAddress::from_numeric("127.0.0.9", 9), dtls_like, net.now);
    EXPECT_EQ(net.sides[1].data.size(), 1u);
}

TEST(IceAgent, RoleConflictIsSettledByTheTieBreaker) {
    for (std::uint64_t second_tie_breaker : {5u, 50u}) {
        Network net;
        net.make(0, IceRole::controlling, 10, "127.0.0.1");
        net.make(1, IceRole::controlling, second_tie_breaker, "127.0.0.2");
        net.exchange();
        ASSERT_TRUE(net.run_until_completed(3000)) << second_tie_breaker;
        // RFC 8445 7.3.1.1: the larger tie breaker keeps controlling.
        IceRole expected_first = second_tie_breaker < 10 ? IceRole::controlling : IceRole::controlled;
        EXPECT_EQ(net.sides[0].agent->role(), expected_first);
        EXPECT_NE(net.sides[0].agent->role(), net.sides[1].agent->role());
    }
}

TEST(IceAgent, ChecksBeforeTheRemoteCredentialsArePeerReflexiveAndTriggered) {
    Network net;
    net.make(0, IceRole::controlling, 10, "127.0.0.1");
    net.make(1, IceRole::controlled, 20, "127.0.0.2");
    // Only the answerer knows the offer: it checks first; the offerer has
    // neither the answer's password nor its candidates yet.
    net.sides[1].agent->set_remote_credentials("ufrA", "passwordpasswordAAAAAA", net.now);
    auto c = net.sides[0].candidates.front();
    c.resolve();
    net.sides[1].agent->add_remote_candidate(c, net.now);
    net.run_until_completed(200);
    EXPECT_GE(net.sides[0].requests_seen, 1);
    EXPECT_NE(net.sides[0].agent->state(), IceState::completed);
    net.sides[0].agent->set_remote_credentials("ufrB", "passwordpasswordBBBBBB", net.now);
    ASSERT_TRUE(net.run_until_completed(2000));
    // The offerer learned the answerer only from its checks.
    EXPECT_EQ(net.sides[0].agent->selected_pair()->second.type(), Candidate::Type::PeerReflexive);
}

TEST(IceAgent, WrongPasswordNeverConnects) {
    Network net;
    net.make(0, IceRole::controlling, 10, "127.0.0.1");
    net.make(1, IceRole::controlled, 20, "127.0.0.2");
    net.exchange();
    net.sides[0].agent->set_remote_credentials("ufrB", "wrongpasswordwrongpassw", net.now);
    EXPECT_FALSE(net.run_until_completed(3000));
    EXPECT_NE(net.sides[0].agent->state(), IceState::connected);
    EXPECT_NE(net.sides[0].agent->state(), IceState::completed);
}

TEST(IceAgent, ConsentFreshnessEndsTheRouteAfterThirtySecondsOfSilence) {
    Network net;
    net.make(0, IceRole::controlling, 10, "127.0.0.1");
    net.make(1, IceRole::controlled, 20, "127.0.0.2");
    net.exchange();
    ASSERT_TRUE(net.run_until_completed(2000));
    // Consent checks keep it up for a minute while the path works.
    std::uint64_t start = net.now;
    while (net.now < start + 60000) net.step(50);
    EXPECT_EQ(net.sides[0].agent->state(), IceState::completed);
    net.cut = true;
    start = net.now;
    // Woken when the agent asks to be: the loss is seen at 30 s after the
    // last answer, not at a later tick.
    std::uint64_t seen = start;
    while (seen < start + 31000 && net.sides[0].agent->state() == IceState::completed) {
        seen = net.now;
        net.now = std::max(net.now + 1, net.sides[0].agent->tick(net.now));
    }
    EXPECT_EQ(net.sides[0].agent->state(), IceState::disconnected);
    // The last answer came at most one consent interval (6 s) before the cut.
    EXPECT_GE(seen - start, 24000u);
    EXPECT_LE(seen - start, 30000u);
}

}  // namespace
}  // namespace rtc::impl
