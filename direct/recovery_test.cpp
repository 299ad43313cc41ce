// The recovery against peers of the test's own: each attempt's peer starts,
// turns direct and healthy or fails when the test says so, and the clock is
// the test's, so the back-off and the "begin" pace are exact.
#include "direct/recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "direct/peer_threads.h"
#include "direct/retry_protocol.h"
#include "foundation/service_hosts.h"

namespace qor::direct::retry223 {
namespace {

using namespace std::chrono_literals;

const std::string nonce_a(32, 'a');
const std::string nonce_b(32, 'b');
const std::string nonce_c(32, 'c');
const std::string session_token = "0123456789abcdef0123456789abcdef";

Json candidate(int k = 1) {
    return Json{{"kind", "p2p.signal"},
                {"signalType", "candidate"},
                {"candidate", "candidate:" + std::to_string(k) + " 1 UDP 2130706431 127.0.0.1 50000 typ host"},
                {"mid", "0"}};
}
Json tagged(const Json& signal, std::uint32_t number, const std::string& nonce) {
    return tag_signal(signal, Attempt{number, nonce});
}
Json retry(std::string_view action, std::uint32_t number, const std::string& nonce) {
    return make_retry_message(action, Attempt{number, nonce});
}

// One attempt's peer. A test starts it, turns it direct or drops it.
class FakePeer final : public AttemptPeer {
public:
    FakePeer(Peer::SignalOut s, Peer::MessageIn m, Peer::PathChanged p)
        : signal_out(std::move(s)), message_in(std::move(m)), path_changed(std::move(p)) {}

    bool start() override;
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void apply_signal(const Json& signal) override {
        std::lock_guard lock(mutex_);
        applied_.push_back(signal);
    }
    bool healthy() const override {
        std::lock_guard lock(mutex_);
        return healthy_;
    }
    Path path() const override {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::shared_ptr<Peer> peer() const override { return nullptr; }

    void set_direct(bool healthy) {
        std::lock_guard lock(mutex_);
        path_ = Path::direct;
        healthy_ = healthy;
    }
    void drop(const std::string& reason) {
        {
            std::lock_guard lock(mutex_);
            path_ = Path::relay;
            healthy_ = false;
        }
        path_changed(Path::relay, reason);
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    std::vector<Json> applied() const {
        std::lock_guard lock(mutex_);
        return applied_;
    }

    Peer::SignalOut signal_out;
    Peer::MessageIn message_in;
    Peer::PathChanged path_changed;
    struct Starts* starts = nullptr;

private:
    mutable std::mutex mutex_;
    Path path_ = Path::negotiating;
    bool healthy_ = false;
    bool closed_ = false;
    std::vector<Json> applied_;
};

// What every start of the process shares: whether starts succeed, a gate
// that holds them, and how many ran at one time.
struct Starts {
    std::mutex mutex;
    std::condition_variable cv;
    bool result = true;
    bool held = false;
    int running = 0;
    int most_at_once = 0;
    int finished = 0;
};

bool FakePeer::start() {
    std::unique_lock lock(starts->mutex);
    ++starts->running;
    starts->most_at_once = std::max(starts->most_at_once, starts->running);
    starts->cv.wait(lock, [&] { return !starts->held; });
    --starts->running;
    ++starts->finished;
    starts->cv.notify_all();
    return starts->result;
}

struct PathReport {
    Path path;
    std::uint64_t epoch;
    bool operator==(const PathReport&) const = default;
};

class RecoveryTest : public ::testing::Test {
protected:
    Recovery::Config config(std::string token = session_token, std::uint16_t port = 38444,
                            Attempt first = Attempt{1, nonce_a}) {
        return Recovery::Config{true, std::move(token), std::string(qor::built_in_server_host), port, std::move(first)};
    }
    std::unique_ptr<Recovery> make(Recovery::Config c) {
        auto r = std::make_unique<Recovery>(
            std::move(c), [this](const Json& m) { record_signal(m); },
            [this](const std::string& channel, const std::string& text) {
                std::lock_guard lock(mutex);
                delivered.push_back(channel + ":" + text);
            },
            [this](Path path, const std::string&) {
                std::lock_guard lock(mutex);
                paths.push_back({path, recovery ? recovery->path_epoch() : 0});
            },
            Recovery::Environment{[this](Peer::Config pc, Peer::SignalOut s, Peer::MessageIn m, Peer::PathChanged p) {
                                      EXPECT_EQ(pc.start_timeout_ms, 15000u);
                                      auto peer = std::make_shared<FakePeer>(std::move(s), std::move(m), std::move(p));
                                      peer->starts = &starts;
                                      std::lock_guard lock(mutex);
                                      peers.push_back(peer);
                                      return peer;
                                  },
                                  [this] { return now.load(); }});
        return r;
    }
    void record_signal(const Json& m) {
        std::lock_guard lock(mutex);
        signals.push_back(m);
    }
    // Begins and waits until the first attempt's peer has started.
    void begin_started() {
        recovery = make(config());
        ASSERT_TRUE(recovery->begin());
        wait_started(1);
    }
    void wait_started(int finished_starts) {
        std::unique_lock lock(starts.mutex);
        ASSERT_TRUE(starts.cv.wait_for(lock, 5s, [&] { return starts.finished >= finished_starts; }));
        lock.unlock();
        // The start result lands right after the start returned.
        ASSERT_TRUE(wait_for([&] { return testing_threads_done(); }));
    }
    static bool testing_threads_done() { return running_peer_threads() == 0; }
    bool wait_for(const std::function<bool()>& pred) {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::shared_ptr<FakePeer> peer(std::size_t k) {
        std::lock_guard lock(mutex);
        return k < peers.size() ? peers[k] : nullptr;
    }
    std::vector<std::string> actions() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const Json& s : signals)
            if (s.get("kind").string_or("") == "p2p.retry") out.push_back(s.get("action").string_or("") + std::to_string(static_cast<int>(s.get("attempt").number_or(0))));
        return out;
    }
    std::vector<PathReport> path_reports() {
        std::lock_guard lock(mutex);
        return paths;
    }
    // The current attempt's peer turns direct, "ready" goes out, the
    // operator commits.
    void commit(std::size_t k, std::uint32_t number, const std::string& nonce) {
        peer(k)->set_direct(true);
        recovery->tick();
        recovery->handle_message(retry("commit", number, nonce));
    }
    void TearDown() override {
        recovery.reset();
        EXPECT_TRUE(wait_for([] { return running_peer_threads() == 0; }));
    }

    Starts starts;
    std::atomic<std::uint64_t> now{1000};
    std::mutex mutex;
    std::vector<Json> signals;
    std::vector<std::string> delivered;
    std::vector<PathReport> paths;
    std::vector<std::shared_ptr<FakePeer>> peers;
    std::unique_ptr<Recovery> recovery;
};

TEST_F(RecoveryTest, RefusedConfigurationsStartNothing) {
    const struct {
        const char* name;
        Recovery::Config config;
    } cases[] = {
        {"nonce of 31", config(session_token, 38444, Attempt{1, std::string(31, 'a')})},
        {"attempt 0", config(session_token, 38444, Attempt{0, nonce_a})},
        {"token of 129", config(std::string(129, 'a'))},
        {"token with a space", config("ab cd")},
        {"port", config(session_token, 38445)},
        {"host", Recovery::Config{true, session_token, "example.invalid", 38444, Attempt{1, nonce_a}}},
    };
    for (const auto& c : cases) {
        auto r = make(c.config);
        EXPECT_FALSE(r->begin()) << c.name;
        EXPECT_EQ(r->path(), Path::closed) << c.name;
    }
    EXPECT_TRUE(peers.empty());
}

// The whole life of a session's direct path: commit, a break, the back-off,
// the next attempt and direct again, with the epoch moving at each change.
TEST_F(RecoveryTest, RecoversADroppedPathThroughTheNextAttempt) {
    begin_started();
    EXPECT_EQ(recovery->path(), Path::relay);
    EXPECT_EQ(recovery->path_epoch(), 1u);
    EXPECT_TRUE(recovery->begin()) << "a second begin changes nothing";
    EXPECT_EQ(peers.size(), 1u);

    // Local signals go out tagged; the operator's tagged ones reach the peer.
    peer(0)->signal_out(candidate(1));
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(signals.empty());
        EXPECT_EQ(signals.back(), tagged(candidate(1), 1, nonce_a));
    }
    recovery->handle_message(tagged(candidate(2), 1, nonce_a));
    recovery->handle_message(tagged(candidate(3), 1, nonce_b));  // another attempt
    EXPECT_EQ(peer(0)->applied(), std::vector<Json>{candidate(2)});

    // Nothing carries traffic before the commit, and a commit before
    // "ready" is ignored.
    peer(0)->set_direct(true);
    recovery->handle_message(retry("commit", 1, nonce_a));
    EXPECT_EQ(recovery->path(), Path::relay);
    peer(0)->message_in("control", "{}");
    commit(0, 1, nonce_a);
    EXPECT_EQ(actions(), std::vector<std::string>{"ready1"});
    EXPECT_EQ(recovery->path(), Path::direct);
    EXPECT_EQ(recovery->path_epoch(), 2u);
    EXPECT_EQ(recovery->connected_attempt(), peer(0));
    peer(0)->message_in("control", "{\"kind\":\"x\"}");
    peer(0)->message_in("screen", "frame");  // the host never takes a screen
    peer(0)->message_in("file", std::string(65537, 'x'));
    EXPECT_EQ(delivered, std::vector<std::string>{"control:{\"kind\":\"x\"}"});

    // The path breaks: relay once, then "begin" from the back-off on.
    peer(0)->drop("direct_connection_lost");
    EXPECT_EQ(recovery->path(), Path::relay);
    EXPECT_EQ(recovery->path_epoch(), 3u);
    EXPECT_EQ(recovery->connected_attempt(), nullptr);
    EXPECT_TRUE(wait_for([&] { return peer(0)->closed(); }));
    recovery->fall_back("direct_health_timeout");  // no second notice
    now += 4999;
    recovery->tick();
    EXPECT_EQ(actions(), (std::vector<std::string>{"ready1", "relay1"}));
    now += 1;
    recovery->tick();
    now += 1999;
    recovery->tick();
    now += 1;
    recovery->tick();
    EXPECT_EQ(actions(), (std::vector<std::string>{"ready1", "relay1", "begin1", "begin1"}));

    // Only the next number with a fresh nonce starts an attempt.
    recovery->handle_message(retry("start", 3, nonce_b));
    recovery->handle_message(retry("start", 2, nonce_a));
    EXPECT_EQ(peers.size(), 1u);
    recovery->handle_message(retry("start", 2, nonce_b));
    wait_started(2);
    ASSERT_EQ(peers.size(), 2u);
    recovery->handle_message(tagged(candidate(4), 1, nonce_a));  // the old attempt's
    EXPECT_TRUE(peer(1)->applied().empty());
    commit(1, 2, nonce_b);
    EXPECT_EQ(recovery->path(), Path::direct);
    EXPECT_EQ(recovery->path_epoch(), 4u);
    EXPECT_EQ(path_reports(), (std::vector<PathReport>{{Path::relay, 1}, {Path::direct, 2}, {Path::relay, 3},
                                                      {Path::direct, 4}}));
    // The old peer's late reports change nothing.
    peer(0)->drop("direct_ice_lost");
    EXPECT_EQ(recovery->path(), Path::direct);
    // "start" while direct moves to the relay at once.
    recovery->handle_message(retry("start", 3, nonce_c));
    EXPECT_EQ(recovery->path(), Path::relay);
    EXPECT_EQ(recovery->path_epoch(), 5u);
}

TEST_F(RecoveryTest, OperatorSignalsBeforeTheStartWaitWithinTheirLimit) {
    starts.held = true;
    recovery = make(config());
    ASSERT_TRUE(recovery->begin());
    for (int k = 0; k < 130; ++k) recovery->handle_message(tagged(candidate(k), 1, nonce_a));
    {
        std::lock_guard lock(starts.mutex);
        starts.held = false;
        starts.cv.notify_all();
    }
    wait_started(1);
    EXPECT_EQ(peer(0)->applied().size(), 130u) << "queued signals reach the peer in order once it started";
    EXPECT_EQ(peer(0)->applied().front(), candidate(0));

    // The 131st before a start disables the recovery with a notice.
    peer(0)->drop("direct_timeout");
    now += 5000;
    recovery->tick();
    {
        std::lock_guard lock(starts.mutex);
        starts.held = true;
    }
    recovery->handle_message(retry("start", 2, nonce_b));
    // The signals arrive while attempt 2's start runs: a recovery disabled
    // before its peer's start thread got that far never starts it.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(starts.mutex);
        return starts.running == 1;
    }));
    for (int k = 0; k < 131; ++k) recovery->handle_message(tagged(candidate(k), 2, nonce_b));
    EXPECT_EQ(actions(), (std::vector<std::string>{"relay1", "begin1", "disable2"}));
    {
        std::lock_guard lock(starts.mutex);
        starts.held = false;
        starts.cv.notify_all();
    }
    wait_started(2);
    EXPECT_TRUE(wait_for([&] { return peer(1)->closed(); }));
    recovery->handle_message(retry("start", 3, nonce_c));
    EXPECT_EQ(peers.size(), 2u) << "a disabled recovery starts nothing";
}

TEST_F(RecoveryTest, FailuresFallBackOrDisableAsTheyCan) {
    const struct {
        const char* name;
        std::function<void(Recovery&, FakePeer&)> fail;
        std::vector<std::string> notices;
        bool disabled;
    } cases[] = {
        {"start failed", [](Recovery& r, FakePeer&) { r.fall_back("direct_start_failed"); }, {"relay1"}, false},
        {"unknown reason", [](Recovery& r, FakePeer&) { r.fall_back("something_else"); }, {"disable1"}, true},
        {"peer reason", [](Recovery&, FakePeer& p) { p.drop("direct_dtls_failed"); }, {"disable1"}, true},
        {"operator relay", [](Recovery& r, FakePeer&) { r.handle_message(retry("relay", 1, nonce_a)); }, {}, false},
        {"operator disable", [](Recovery& r, FakePeer&) { r.handle_message(retry("disable", 1, nonce_a)); }, {},
         true},
        {"relay report",
         [](Recovery& r, FakePeer&) { r.handle_message(Json{{"kind", "p2p.path"}, {"path", "relay"}}); }, {}, true},
        {"unhealthy commit",
         [](Recovery& r, FakePeer& p) {
             p.set_direct(true);
             r.tick();
             p.set_direct(false);
             r.handle_message(retry("commit", 1, nonce_a));
         },
         {"ready1", "relay1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            signals.clear();
            peers.clear();
        }
        starts.finished = 0;
        begin_started();
        c.fail(*recovery, *peer(0));
        EXPECT_EQ(actions(), c.notices);
        EXPECT_EQ(recovery->path(), Path::relay);
        now += 60000;
        recovery->tick();
        recovery->handle_message(retry("start", 2, nonce_b));
        EXPECT_EQ(peers.size(), c.disabled ? 1u : 2u);
        recovery.reset();
        ASSERT_TRUE(wait_for([] { return running_peer_threads() == 0; }));
    }
    // The relay report with a third member is no report.
    EXPECT_FALSE(is_path_relay_report(Json{{"kind", "p2p.path"}, {"path", "relay"}, {"x", 1}}));
}

TEST_F(RecoveryTest, BackOffGrowsWithTheAttemptAndTheLastAttemptDisables) {
    EXPECT_EQ(retry_backoff_ms(1), 5000u);
    EXPECT_EQ(retry_backoff_ms(2), 15000u);
    EXPECT_EQ(retry_backoff_ms(3), 30000u);
    EXPECT_EQ(retry_backoff_ms(4), 60000u);
    EXPECT_EQ(retry_backoff_ms(4294967295u), 60000u);

    // Attempt 2 waits 15 s.
    recovery = make(config(session_token, 38444, Attempt{2, nonce_a}));
    ASSERT_TRUE(recovery->begin());
    wait_started(1);
    recovery->fall_back("direct_timeout");
    now += 14999;
    recovery->tick();
    EXPECT_EQ(actions(), std::vector<std::string>{"relay2"});
    now += 1;
    recovery->tick();
    EXPECT_EQ(actions(), (std::vector<std::string>{"relay2", "begin2"}));
    recovery.reset();
    ASSERT_TRUE(wait_for([] { return running_peer_threads() == 0; }));

    {
        std::lock_guard lock(mutex);
        signals.clear();
    }
    recovery = make(config(session_token, 38444, Attempt{4294967295u, nonce_a}));
    ASSERT_TRUE(recovery->begin());
    wait_started(2);
    recovery->fall_back("direct_timeout");
    std::lock_guard lock(mutex);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].get("action").string_or(""), "disable");
}

TEST_F(RecoveryTest, StartsOfTwoRecoveriesNeverOverlap) {
    starts.held = true;
    recovery = make(config());
    auto second = make(config());
    ASSERT_TRUE(recovery->begin());
    ASSERT_TRUE(second->begin());
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(starts.mutex);
        return starts.running == 1;
    }));
    {
        std::lock_guard lock(starts.mutex);
        starts.held = false;
        starts.cv.notify_all();
    }
    wait_started(1);
    // The waiting one starts at its next tick.
    recovery->tick();
    second->tick();
    wait_started(2);
    EXPECT_EQ(starts.most_at_once, 1);
    second.reset();
}

TEST_F(RecoveryTest, CloseEndsEverythingWithoutCallbacks) {
    begin_started();
    commit(0, 1, nonce_a);
    ASSERT_EQ(recovery->path(), Path::direct);
    const std::size_t reports = path_reports().size();
    const std::size_t sent = actions().size();
    recovery->close();
    EXPECT_EQ(recovery->path(), Path::closed);
    EXPECT_EQ(recovery->connected_attempt(), nullptr);
    EXPECT_TRUE(wait_for([&] { return peer(0)->closed(); }));
    peer(0)->drop("direct_connection_lost");
    peer(0)->message_in("control", "{}");
    recovery->fall_back("direct_timeout");
    recovery->tick();
    EXPECT_EQ(path_reports().size(), reports);
    EXPECT_EQ(actions().size(), sent);
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(recovery->begin());
}

TEST(RetryProtocol, TaggedSignalsSplitOnlyWhenWhole) {
    const Json good = tagged(candidate(), 7, nonce_a);
    Attempt attempt;
    Json signal;
    ASSERT_TRUE(split_retry_signal(good, attempt, signal));
    EXPECT_EQ(attempt, (Attempt{7, nonce_a}));
    EXPECT_EQ(signal, candidate());

    auto with = [&](std::string key, Json value) {
        Json copy = good;
        copy[key] = std::move(value);
        return copy;
    };
    auto without = [&](std::string key) {
        Json copy = good;
        copy.make_object().erase(key);
        return copy;
    };
    const struct {
        const char* name;
        Json message;
    } refused[] = {
        {"version 2", with("retryVersion", 2)},
        {"nonce upper case", with("attemptNonce", std::string(32, 'A'))},
        {"attempt 1.5", with("attempt", 1.5)},
        {"extra member", with("extra", 1)},
        {"no nonce", without("attemptNonce")},
        {"bad candidate", with("candidate", "candidate:1 1 UDP 1 127.0.0.1 9 typ relay")},
        {"untagged", candidate()},
        {"not an object", Json("p2p.signal")},
    };
    for (const auto& c : refused) {
        attempt = {9, nonce_b};
        signal = Json(1);
        EXPECT_FALSE(split_retry_signal(c.message, attempt, signal)) << c.name;
        EXPECT_EQ(attempt, Attempt{}) << c.name;
        EXPECT_TRUE(signal.is_null()) << c.name;
    }
    EXPECT_TRUE(make_retry_message("start", Attempt{0, nonce_a}).is_null());
    EXPECT_TRUE(make_retry_message("stop", Attempt{1, nonce_a}).is_null());
    EXPECT_TRUE(is_recovery_signal(good, split_retry_signal));
    for (std::string_view reason : {"direct_timeout", "direct_peer_requested_relay", "signaling_unavailable"})
        EXPECT_TRUE(recoverable_reason(reason)) << reason;
    for (std::string_view reason : {"direct_signal_failed", "direct_candidate_limit", "session_closed", ""})
        EXPECT_FALSE(recoverable_reason(reason)) << reason;
}

}  // namespace
}  // namespace qor::direct::retry223
