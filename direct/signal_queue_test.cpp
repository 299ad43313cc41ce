/*
 * Runs a real SignalQueue with its worker against Wire, a connection that records what reaches it.
 * Many tests hold the worker inside a send, fill the queue behind it, then let go and poll for the
 * outcome, because delivery and failure reports arrive on the worker thread. Wire's mutex guards
 * what the worker records and the test reads. The last test drops Wire and lets several producers
 * race against changing leases instead.
 */
#include "direct/signal_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor::direct::retry223 {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
constexpr const char* kNext = "fedcba9876543210fedcba9876543210";

// Polls because the worker acts at its own pace. The ten seconds only bound a failing run: the
// answer is then false, so the test reports an error rather than hanging.
template <typename Done>
bool eventually(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

qor::Json message(int n) { return qor::Json{{"kind", "p2p.retry"}, {"n", n}}; }

// The server connection as the worker sees it: records what it wrote, can
// hold the worker inside a send (so one message is in flight) and can fail.
struct Wire {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<qor::Json> written;
    std::vector<bool> current_at_write;
    bool hold = false;
    int inside = 0;
    bool answer = true;
    int failures = 0;

    SignalQueue::Send send() {
        // The wait gives up the mutex, so the test can still read counters and call let_go while a
        // send is held. still_current is asked only after the hold ends, which lets a test make
        // the lease stale during the send. The answer does not depend on that result: with answer
        // true, a stale message counts as sent although it was not written.
        return [this](const qor::Json& m, const SignalQueue::StillCurrent& still_current) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
            --inside;
            const bool current = still_current();
            current_at_write.push_back(current);
            if (current) written.push_back(m);
            return answer;
        };
    }
    std::function<void()> on_failure() {
        return [this] {
            std::lock_guard lock(mutex);
            ++failures;
            changed.notify_all();
        };
    }
    void hold_sends() {
        std::lock_guard lock(mutex);
        hold = true;
    }
    void let_go() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Once this is true the entry has left the deque and counts as in flight, so the numbers a
    // test queues afterwards are exact.
    bool wait_inside() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside > 0; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return written.size();
    }
    int failure_count() {
        std::lock_guard lock(mutex);
        return failures;
    }
};

struct SignalQueueTest : ::testing::Test {
    // wire is declared before queue so that it is destroyed after it; the worker's callbacks point
    // into wire.
    Wire wire;
    SignalQueue queue{64, 524288};
    void SetUp() override { ASSERT_TRUE(queue.acquire(kSession, 7, wire.send(), wire.on_failure())); }
    void TearDown() override {
        // Sends must be let go before stop, whose join would otherwise wait forever for a worker
        // held in one.
        wire.let_go();
        queue.stop();
    }
    // One message taken by the worker and held inside its send.
    void put_one_in_flight() {
        wire.hold_sends();
        ASSERT_TRUE(queue.enqueue(message(0)));
        ASSERT_TRUE(wire.wait_inside());
    }
};

TEST(SignalQueueLimits, AreCutToTheCeilings) {
    struct Case {
        std::uint64_t entries, bytes, want_entries, want_bytes;
    };
    // Each limit is cut separately: 193 entries become 192 and 524289 bytes become 524288, while
    // values at or below the ceilings, such as 1 and 10, stay.
    for (const Case& c : {Case{64, 524288, 64, 524288}, Case{193, 524289, 192, 524288},
                          Case{100000, 1u << 30, 192, 524288}, Case{1, 10, 1, 10}}) {
        SignalQueue q(c.entries, c.bytes);
        EXPECT_EQ(q.entry_limit(), c.want_entries);
        EXPECT_EQ(q.byte_limit(), c.want_bytes);
    }
}

TEST_F(SignalQueueTest, MessagesLeaveInOrder) {
    // Batches of 50 stay below the 64 entries even if the worker has taken nothing yet, or is just
    // finishing the last message of the batch before. Sending all 200 at once could overflow the
    // queue and fail the lease.
    for (int batch = 0; batch < 4; ++batch) {
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(queue.enqueue(message(batch * 50 + i)));
        ASSERT_TRUE(eventually([&] { return wire.count() == static_cast<std::size_t>(batch + 1) * 50; }));
    }
    for (int i = 0; i < 200; ++i) EXPECT_EQ(wire.written[static_cast<std::size_t>(i)].get("n").number_or(-1), i);
    EXPECT_EQ(wire.failure_count(), 0);
}

TEST_F(SignalQueueTest, TheEntryInFlightCountsAgainstTheEntryLimit) {
    put_one_in_flight();
    for (int i = 1; i < 64; ++i) ASSERT_TRUE(queue.enqueue(message(i))) << i;
    EXPECT_FALSE(queue.enqueue(message(64))) << "63 queued and one in flight fill the queue";
    EXPECT_FALSE(queue.enqueue(message(65))) << "a failed lease refuses everything";
    // The report needs the worker, which is still inside the held send. Message 0 then finds its
    // lease unhealthy and is not written, so the count of 1 below comes from message 100 alone.
    wire.let_go();
    ASSERT_TRUE(eventually([&] { return wire.failure_count() == 1; }));
    // The queued 63 were dropped with the lease; only the one in flight went,
    // and it was no longer current when written.
    ASSERT_TRUE(eventually([&] { return queue.renew(); }));
    ASSERT_TRUE(queue.enqueue(message(100)));
    ASSERT_TRUE(eventually([&] { return wire.count() == 1; }));
    EXPECT_EQ(wire.written.back().get("n").number_or(-1), 100);
    EXPECT_EQ(wire.failure_count(), 1);
}

TEST_F(SignalQueueTest, ByteLimitCountsCompactTextQueuedAndInFlight) {
    // Builds a message whose dumped text is exactly total bytes: the size with an empty pad is
    // measured first and the rest filled with a character that needs no escaping.
    const auto sized = [](std::size_t total) {
        const std::size_t overhead = qor::Json{{"kind", "p2p.retry"}, {"pad", ""}}.dump().size();
        return qor::Json{{"kind", "p2p.retry"}, {"pad", std::string(total - overhead, 'a')}};
    };
    ASSERT_EQ(sized(524288).dump().size(), 524288u);
    ASSERT_TRUE(queue.enqueue(sized(524288))) << "exactly the limit fits an empty queue";
    ASSERT_TRUE(eventually([&] { return wire.count() == 1; }));

    EXPECT_FALSE(queue.enqueue(sized(524289)));
    ASSERT_TRUE(eventually([&] { return wire.failure_count() == 1; }));
    ASSERT_TRUE(queue.renew());

    put_one_in_flight();
    const std::uint64_t in_flight = message(0).dump().size();
    // Together with the message in flight these two add up to exactly 524288, as the 100 left out
    // here is what the next one takes. Any further message is then too much, although only three
    // of the 64 entries are used.
    EXPECT_TRUE(queue.enqueue(sized(524288 - in_flight - 100)));
    EXPECT_TRUE(queue.enqueue(sized(100)));
    EXPECT_FALSE(queue.enqueue(message(1))) << "queued + in flight + new above the limit";
}

TEST_F(SignalQueueTest, FailureIsReportedOncePerLeaseAndNotForAReplacedLease) {
    put_one_in_flight();
    for (int i = 1; i < 64; ++i) ASSERT_TRUE(queue.enqueue(message(i)));
    ASSERT_FALSE(queue.enqueue(message(64)));
    // The worker is still inside the send, so the failure is not reported
    // yet; a new session's lease makes it moot.
    ASSERT_TRUE(queue.acquire(kNext, 8, wire.send(), wire.on_failure()));
    // Message 0 of the old lease still occupies the worker, so this one waits behind it under the
    // new lease.
    ASSERT_TRUE(queue.enqueue(message(200)));
    wire.let_go();
    ASSERT_TRUE(eventually([&] { return wire.count() == 1; }));
    EXPECT_EQ(wire.written.back().get("n").number_or(-1), 200);
    EXPECT_EQ(wire.current_at_write.front(), false) << "the old lease's message in flight is stale at write";
    EXPECT_EQ(wire.failure_count(), 0);

    // The same after a release: nothing is reported.
    put_one_in_flight();
    for (int i = 1; i < 64; ++i) ASSERT_TRUE(queue.enqueue(message(i)));
    ASSERT_FALSE(queue.enqueue(message(64)));
    queue.release();
    wire.let_go();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(wire.mutex);
        // Three sends have ended by then: the old lease's message, message 200 and the one held
        // across the release.
        return wire.inside == 0 && wire.current_at_write.size() == 3;
    }));
    EXPECT_EQ(wire.failure_count(), 0);
    EXPECT_FALSE(queue.enqueue(message(1))) << "no lease after release";
}

TEST_F(SignalQueueTest, ASendThatFailsWhileCurrentFailsTheLeaseAStaleOneDoesNot) {
    {
        std::lock_guard lock(wire.mutex);
        // Wire records a current message before it answers false, so the third message below
        // counts as written and still fails the lease. The first two are stale, one by its check's
        // answer and one by its exception, and are skipped without harming the lease.
        wire.answer = false;
    }
    bool wanted = false;
    std::mutex wanted_mutex;
    const auto check = [&] {
        std::lock_guard lock(wanted_mutex);
        return wanted;
    };
    ASSERT_TRUE(queue.enqueue(message(1), check));
    ASSERT_TRUE(queue.enqueue(message(2), [] () -> bool { throw std::runtime_error("gone"); }));
    ASSERT_TRUE(queue.enqueue(message(3)));
    ASSERT_TRUE(eventually([&] { return wire.failure_count() == 1; }));
    EXPECT_EQ(wire.count(), 1u) << "stale messages are never handed to the send";
    EXPECT_FALSE(queue.enqueue(message(4)));
    EXPECT_TRUE(queue.renew());
    EXPECT_TRUE(queue.enqueue(message(5)));
    ASSERT_TRUE(eventually([&] { return wire.failure_count() == 2; })) << "the renewed lease fails on its own";
}

TEST_F(SignalQueueTest, RenewAnswers) {
    EXPECT_TRUE(queue.renew()) << "a healthy lease";
    wire.hold_sends();
    ASSERT_TRUE(queue.enqueue(message(1)));
    ASSERT_TRUE(wire.wait_inside());
    // With one message in flight and one waiting, a renew that replaced the healthy lease would
    // lose both, and the count of 2 would not be reached.
    ASSERT_TRUE(queue.enqueue(message(2)));
    EXPECT_TRUE(queue.renew());
    wire.let_go();
    ASSERT_TRUE(eventually([&] { return wire.count() == 2; })) << "renewing a healthy lease dropped nothing";

    queue.release();
    EXPECT_FALSE(queue.renew()) << "released";
    SignalQueue empty(4, 1000);
    EXPECT_FALSE(empty.renew()) << "no lease";
    queue.stop();
    EXPECT_FALSE(queue.renew()) << "stopped";
}

TEST_F(SignalQueueTest, AcquireRefusesMalformedSessionsAndKeepsTheLease) {
    // In turn: upper-case digits, 31 characters, 33 characters, a letter outside the hex range,
    // and nothing at all.
    for (const char* bad : {"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                            "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg", ""}) {
        EXPECT_FALSE(queue.acquire(bad, 1, wire.send(), nullptr)) << bad;
    }
    EXPECT_FALSE(queue.acquire(kNext, 1, nullptr, nullptr)) << "no send function";
    ASSERT_TRUE(queue.enqueue(message(1)));
    ASSERT_TRUE(eventually([&] { return wire.count() == 1; }));
}

TEST_F(SignalQueueTest, StopEndsEverythingAndMayBeRepeated) {
    // The first stop joins the worker; later ones, TearDown's included, find the thread no longer
    // joinable and return.
    queue.stop();
    EXPECT_TRUE(queue.stopped());
    queue.stop();
    EXPECT_FALSE(queue.enqueue(message(1)));
    EXPECT_FALSE(queue.acquire(kNext, 1, wire.send(), nullptr));
    EXPECT_FALSE(queue.renew());
    queue.release();
}

TEST_F(SignalQueueTest, StopFromTheWorkersOwnCallbackDoesNotHang) {
    SignalQueue* self = &queue;
    ASSERT_TRUE(queue.acquire(
        kNext, 1, [self](const qor::Json&, const SignalQueue::StillCurrent&) {
            self->stop();
            return true;
        },
        nullptr));
    ASSERT_TRUE(queue.enqueue(message(1)));
    ASSERT_TRUE(eventually([&] { return queue.stopped(); }));
}

// Producers on several threads while a session comes and goes: nothing
// crashes or races, each producer's messages that were written are in its
// own order.
TEST(SignalQueueThreads, ProducersAndSessionChanges) {
    // What the callbacks use is declared before the queue, so the queue's destructor ends the
    // worker before any of it goes away, even when an assertion leaves the test early.
    std::mutex mutex;
    std::vector<std::vector<int>> seen(4);
    std::atomic<int> failures{0};
    // Sixteen entries are few for four producers of 2000 messages each, so overflows, and with
    // them failed leases and renewals, can occur alongside the session changes.
    SignalQueue queue(16, 4096);
    const auto send = [&](const qor::Json& m, const SignalQueue::StillCurrent& still_current) {
        std::lock_guard lock(mutex);
        if (!still_current()) return true;
        seen[static_cast<std::size_t>(m.get("p").number_or(0))].push_back(static_cast<int>(m.get("n").number_or(0)));
        return true;
    };
    ASSERT_TRUE(queue.acquire(kSession, 1, send, [&] { ++failures; }));
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int n = 0; n < 2000; ++n) {
                // A refused message is lost and not tried again. renew may also answer false here,
                // after a release; the producer then just carries on with its next number.
                if (!queue.enqueue(qor::Json{{"p", p}, {"n", n}})) queue.renew();
            }
        });
    }
    std::thread sessions([&] {
        for (int i = 0; i < 50; ++i) {
            queue.acquire(i % 2 ? kSession : kNext, static_cast<std::uint64_t>(i), send, [&] { ++failures; });
            // Releases fall on 0, 7, 14 and so on up to 49, the last round, so producers still
            // running after that have every message refused.
            if (i % 7 == 0) queue.release();
            std::this_thread::yield();
        }
    });
    for (auto& t : producers) t.join();
    sessions.join();
    // Joins the worker, so no send can add to seen while it is checked.
    queue.stop();
    std::lock_guard lock(mutex);
    for (const auto& list : seen) {
        // Numbers may be missing where a lease was lost, so the test asks for strictly rising
        // values rather than consecutive ones: 3, 4, 9 passes, while a repeat or a step back does
        // not.
        for (std::size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
    }
}

}  // namespace
}  // namespace qor::direct::retry223
