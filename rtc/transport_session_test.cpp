// Two of our own transports on loopback: ICE, DTLS with the fingerprint
// check, data both ways, a wrong fingerprint, loss and delay.
#include "rtc/transport_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "direct/signal_validation.h"

namespace rtc::impl {
namespace {

using namespace std::chrono_literals;

// Records what one side reports and lets the test wait for it.
struct Observer {
    // Transport callbacks write the fields below while the test thread waits on them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Candidate> candidates;
    DtlsState dtls = DtlsState::new_;
    std::vector<IceState> ice;
    std::vector<std::string> received;

    // Text for failure messages: the latest DTLS state, then the ICE states in the order they
    // came, as enum numbers.
    std::string history() {
        std::lock_guard lock(mutex);
        std::string text = "dtls " + std::to_string(static_cast<int>(dtls)) + ", ice";
        for (IceState s : ice) text += " " + std::to_string(static_cast<int>(s));
        return text;
    }

    // The predicate runs with the mutex held, so it may read the fields but must not call
    // history(), which locks the same mutex. At the limit the predicate is tried once more and its
    // result returned.
    template <typename Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(*this); });
    }
};

// Loses a share of the datagrams (a fixed pseudo-random sequence) and holds
// back all of them.
class LossyFilter : public DatagramFilter {
public:
    LossyFilter(double loss, std::uint32_t delay_ms) : loss_(loss), delay_ms_(delay_ms) {}
    std::optional<std::uint32_t> on_send(ByteView) override {
        // Two sessions can share one filter, so the generator and the counter may be used from two
        // threads.
        std::lock_guard lock(mutex_);
        // The draw lies in [0, 1), so a loss of 0 drops nothing and 0.2 drops about one datagram
        // in five.
        if (std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
            ++dropped_;
            return std::nullopt;
        }
        return delay_ms_;
    }
    int dropped() {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

private:
    std::mutex mutex_;
    // The fixed seed repeats the draws from run to run, but which datagram meets which draw still
    // depends on timing.
    std::mt19937 random_{20261227};
    double loss_;
    std::uint32_t delay_ms_;
    int dropped_ = 0;
};

// The observers are declared before the sessions and so are destroyed after them, because the
// sessions' callbacks hold references to them.
struct Pair {
    Observer offerer_seen, answerer_seen;
    std::shared_ptr<TransportSession> offerer, answerer;
    std::string offer_sdp, answer_sdp;

    // Takes the address of the other side's pointer, not its value: the offerer's callbacks are
    // built before the answerer exists.
    static TransportSession::Callbacks callbacks(Observer& o, std::shared_ptr<TransportSession>* other) {
        TransportSession::Callbacks c;
        // Each callback notifies under the observer's mutex: a test that saw
        // what it waited for may end and destroy the observer at once.
        c.local_candidate = [&o, other](const Candidate& candidate) {
            {
                std::lock_guard lock(o.mutex);
                o.candidates.push_back(candidate);
            }
            // Passes the candidate on as text, as a signalling channel would. The observer's mutex
            // is not held here, so the other session's lock is never taken inside it.
            if (*other) (*other)->add_remote_candidate(Candidate(candidate.candidate(), "0"));
            std::lock_guard lock(o.mutex);
            o.changed.notify_all();
        };
        c.dtls_state_changed = [&o](DtlsState s) {
            std::lock_guard lock(o.mutex);
            o.dtls = s;
            o.changed.notify_all();
        };
        c.ice_state_changed = [&o](IceState s) {
            std::lock_guard lock(o.mutex);
            // Nothing is notified, as the waits in these tests look only at dtls and received. A
            // wait on ice would need a notify here.
            o.ice.push_back(s);
        };
        c.data = [&o](ByteView d) {
            std::lock_guard lock(o.mutex);
            o.received.emplace_back(d.begin(), d.end());
            o.changed.notify_all();
        };
        return c;
    }

    // Both descriptions pass through their SDP text, so generating and parsing are exercised too.
    // The answerer starts DTLS as the client before the offerer has seen the answer.
    void connect(TransportSession::Config config, bool break_fingerprint = false) {
        offerer = TransportSession::create(config, callbacks(offerer_seen, &answerer));
        answerer = TransportSession::create(config, callbacks(answerer_seen, &offerer));
        offer_sdp = offerer->create_offer().generateSdp();
        answerer->set_remote_description(Description(offer_sdp, "offer"));
        answer_sdp = answerer->create_answer().generateSdp();
        if (break_fingerprint) {
            // The searched text is 22 characters long, so this is the index of the first hex digit
            // after it.
            std::size_t at = answer_sdp.find("a=fingerprint:sha-256 ") + 22;
            // 'A' becomes 'B' and '3' becomes 'A': the line keeps its length and still holds a hex
            // digit there.
            answer_sdp[at] = answer_sdp[at] == 'A' ? 'B' : 'A';
        }
        offerer->set_remote_description(Description(answer_sdp, "answer"));
    }

    // The limit applies to each side in turn, so with 5000 ms the whole call can take up to 10
    // seconds.
    bool both_connected(std::chrono::milliseconds limit) {
        auto connected = [](Observer& o) { return o.dtls == DtlsState::connected; };
        return offerer_seen.wait_for(connected, limit) && answerer_seen.wait_for(connected, limit);
    }
};

TransportSession::Config loopback() {
    TransportSession::Config config;
    // Port 0 lets the system pick a free port, so the two sessions do not collide on one address.
    config.bind_address = SocketAddress::from_numeric("127.0.0.1", 0);
    return config;
}

TEST(TransportSession, ConnectsOnLoopbackAndCarriesRecordsBothWays) {
    Pair pair;
    pair.connect(loopback());
    EXPECT_TRUE(qor::direct::validate_sdp(pair.offer_sdp, true)) << pair.offer_sdp;
    EXPECT_TRUE(qor::direct::validate_sdp(pair.answer_sdp, false)) << pair.answer_sdp;
    ASSERT_TRUE(pair.both_connected(5000ms));
    EXPECT_TRUE(pair.offerer->fingerprint_verified());
    EXPECT_TRUE(pair.answerer->fingerprint_verified());
    auto selected = pair.offerer->selected_pair();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->first.type(), Candidate::Type::Host);
    EXPECT_EQ(selected->second.type(), Candidate::Type::Host);
    EXPECT_EQ(*selected->first.address(), "127.0.0.1");

    std::string hello = "hello over DTLS";
    ASSERT_TRUE(pair.offerer->send(ByteView(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
    // Sends only the first 5 bytes, "hello", so the two directions carry different data and the
    // checks below can tell them apart.
    ASSERT_TRUE(pair.answerer->send(ByteView(reinterpret_cast<const std::uint8_t*>(hello.data()), 5)));
    EXPECT_TRUE(pair.answerer_seen.wait_for([&](Observer& o) { return !o.received.empty(); }, 2000ms));
    EXPECT_TRUE(pair.offerer_seen.wait_for([&](Observer& o) { return !o.received.empty(); }, 2000ms));
    EXPECT_EQ(pair.answerer_seen.received.front(), hello);
    EXPECT_EQ(pair.offerer_seen.received.front(), "hello");
}

// Only the answer is altered, so the offerer expects the wrong certificate while the answerer
// holds the true offer.
TEST(TransportSession, RefusesACertificateThatDoesNotMatchTheFingerprint) {
    Pair pair;
    pair.connect(loopback(), true);
    // Accepting connected as well ends the wait at once if the bad certificate gets through, and
    // the next check then fails without waiting out the limit.
    auto settled = [](Observer& o) { return o.dtls == DtlsState::failed || o.dtls == DtlsState::connected; };
    ASSERT_TRUE(pair.offerer_seen.wait_for(settled, 5000ms));
    EXPECT_EQ(pair.offerer_seen.dtls, DtlsState::failed);
    EXPECT_FALSE(pair.offerer->fingerprint_verified());
    std::string hello = "must not arrive";
    EXPECT_FALSE(pair.offerer->send(ByteView(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
    // The refusal's alert ends the other side too, with nothing delivered.
    ASSERT_TRUE(pair.answerer_seen.wait_for(settled, 5000ms));
    EXPECT_EQ(pair.answerer_seen.dtls, DtlsState::failed);
    EXPECT_TRUE(pair.offerer_seen.received.empty());
}

TEST(TransportSession, ComesUpThroughLossAndDelayWithinTheStartTimeout) {
    TransportSession::Config config = loopback();
    // Both sessions get this one filter through the copied config. With 40 ms on each datagram, a
    // round trip takes at least 80 ms.
    auto filter = std::make_shared<LossyFilter>(0.2, 40);
    config.filter = filter;
    auto start = std::chrono::steady_clock::now();
    Pair pair;
    pair.connect(config);
    ASSERT_TRUE(pair.both_connected(6000ms)) << "offerer: " << pair.offerer_seen.history()
                                             << "; answerer: " << pair.answerer_seen.history();
    auto took = std::chrono::steady_clock::now() - start;
    // both_connected can use its limit twice, so the total time is checked separately.
    EXPECT_LT(took, 6000ms);
    // Without a single loss the run would show nothing about recovery.
    EXPECT_GT(filter->dropped(), 0);
}

}  // namespace
}  // namespace rtc::impl
