/*
 * Tests the queue with its real worker thread, a clock that moves only when a test moves it, and a
 * sink that records envelopes and gives a chosen answer. A test queues messages, moves the clock
 * and then waits for the worker to react. That something was sent is polled for with a time limit;
 * that nothing was sent is checked after settle has let the worker look at the clock again.
 */
#include "files/relay_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "files/file_messages.h"
#include "foundation/base64.h"

namespace qor::direct::files::transport226 {
namespace {

// Both ids are valid lease ids and differ only in the first digit, so a refusal of kOther comes
// from the mismatch with the lease and not from its form.
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
constexpr const char* kOther = "1123456789abcdef0123456789abcdef";
constexpr const char* kId = "fedcba9876543210fedcba9876543210";

// A clock the test moves; the worker's reads are counted so that a test can
// wait until the worker has looked at a time and decided.
struct TestClock {
    std::atomic<std::uint64_t> now{1000};
    std::atomic<std::uint64_t> reads{0};
    TickSource source() {
        return [this] {
            // The count rises before the time is loaded, so the latest counted read may still be
            // under way when a test sees it.
            ++reads;
            return now.load();
        };
    }
    // Moves the clock in 20 ms steps, as real time would, until `done`.
    template <typename Done>
    bool advance_until(Done done, int max_steps = 2000) {
        // Each step is worth 2621.44 bytes of bucket, and 2000 steps make 40 simulated seconds.
        // done is asked once more after the loop to cover the last step.
        for (int i = 0; i < max_steps; ++i) {
            if (done()) return true;
            now += 20;
            settle(1);
        }
        return done();
    }
    // Waits until the worker read the clock `n` more times, or found nothing
    // to wait for (an idle worker reads no clock).
    void settle(int n = 3) {
        // While a message waits, the worker reads the clock about every 20 ms, and twice in the
        // first pass after a lease change. The time limit is real time, 320 ms for the default of
        // three reads, so an idle worker only delays the test.
        const std::uint64_t target = reads.load() + static_cast<std::uint64_t>(n);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(40 * n + 200);
        while (reads.load() < target && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    }
};

struct Sink {
    std::mutex mutex;
    std::vector<qor::Json> sent;
    bool answer = true;
    RelaySend send() {
        return [this](const qor::Json& envelope, const std::function<bool()>& still_wanted) {
            std::lock_guard lock(mutex);
            // An envelope that is no longer wanted is not recorded, so count shows only what would
            // have been written. One answered with false is recorded all the same.
            if (!still_wanted()) return true;
            sent.push_back(envelope);
            return answer;
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

// Polls in real time and leaves the test clock alone. A timeout returns false, so the calling
// assertion fails and the test does not hang.
template <typename Predicate>
bool wait_until(Predicate predicate, int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Base64 turns 16384 bytes into about 21850 characters: a large message, which must still cost no
// more than 24576 for enqueue to take it.
qor::Json chunk(std::size_t bytes, std::string_view session = kSession) {
    return qor::Json{{"kind", "file.chunk"}, {"id", kId}, {"session", session}, {"offset", 0},
                     {"data", qor::base64_encode_bytes(std::string(bytes, 'x'))}};
}

qor::Json small(std::string_view session = kSession) {
    return qor::Json{{"kind", "file.verifying"}, {"id", kId}, {"session", session}};
}

class RelayQueueTest : public ::testing::Test {
protected:
    TestClock clock;
    Sink sink;
    std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
    // Declared last, so it is destroyed first: its destructor joins the worker while the clock and
    // sink that the worker uses still exist.
    RelayQueue queue{clock.source()};
};

// Each refused acquire breaks one rule: a short id, generation 0, an empty send function, a null
// flag. Of the refused messages, one names another session and one lacks its id and session.
TEST_F(RelayQueueTest, RefusesBadLeasesAndForeignMessages) {
    EXPECT_FALSE(queue.acquire("0123", 1, sink.send(), failed));
    EXPECT_FALSE(queue.acquire(kSession, 0, sink.send(), failed));
    EXPECT_FALSE(queue.acquire(kSession, 1, RelaySend(), failed));
    EXPECT_FALSE(queue.acquire(kSession, 1, sink.send(), nullptr));
    EXPECT_FALSE(queue.enqueue(small()));  // no lease yet
    ASSERT_TRUE(queue.acquire(kSession, 1, sink.send(), failed));
    EXPECT_FALSE(queue.enqueue(small(kOther)));
    EXPECT_FALSE(queue.enqueue(qor::Json{{"kind", "file.verifying"}}));
    EXPECT_TRUE(queue.enqueue(small()));
}

TEST_F(RelayQueueTest, PacesTheFirstMessageByTheBucket) {
    ASSERT_TRUE(queue.acquire(kSession, 7, sink.send(), failed));
    const qor::Json message = chunk(16384);
    const std::uint64_t cost = relay_cost(make_file_relay_envelope(message, kSession));
    ASSERT_TRUE(queue.enqueue(message));
    EXPECT_EQ(queue.pending_bytes(), cost);
    // The bucket starts empty: the message waits for cost / 131.072 ms.
    const auto wait_ms = static_cast<std::uint64_t>(static_cast<double>(cost) * 1000 / 131072);
    // The worker must note its starting time before the clock moves, or the wait would be counted
    // from a later moment.
    clock.settle();
    clock.now += wait_ms - 5;
    clock.settle();
    EXPECT_EQ(sink.count(), 0u);
    clock.now += 6;
    ASSERT_TRUE(wait_until([&] { return sink.count() == 1; }));
    EXPECT_EQ(sink.sent[0], make_file_relay_envelope(message, kSession));
    // The sink counts the message before the worker has cleared its in-flight bytes, so this needs
    // a wait of its own.
    EXPECT_TRUE(wait_until([&] { return queue.pending_bytes() == 0; }));
}

TEST_F(RelayQueueTest, AverageRateStaysAtTheCeiling) {
    ASSERT_TRUE(queue.acquire(kSession, 7, sink.send(), failed));
    const qor::Json message = chunk(16384);
    const std::uint64_t cost = relay_cost(make_file_relay_envelope(message, kSession));
    std::uint64_t sent_bytes = 0;
    // One simulated second after another, keeping the queue full: never more
    // than the bucket's capacity plus 131072 bytes per second of clock.
    for (int second = 1; second <= 4; ++second) {
        // The refused enqueue ends the loop, with the queue filled up to one of its limits.
        while (queue.enqueue(message)) {
        }
        for (int step = 0; step < 10; ++step) {
            clock.now += 100;
            clock.settle(2);
        }
        sent_bytes = sink.count() * cost;
        EXPECT_LE(sent_bytes, 131072u * second + RelayQueue::bucket_capacity);
    }
    // Coarse clock steps spill tokens over the small bucket; the rate still
    // stays near the ceiling.
    EXPECT_GE(sent_bytes, 131072u * 4 * 6 / 10);
}

// The clock stands still throughout, so the bucket stays empty, nothing leaves the queue and the
// counts are exact.
TEST_F(RelayQueueTest, EntryAndByteLimits) {
    ASSERT_TRUE(queue.acquire(kSession, 1, sink.send(), failed));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(queue.enqueue(small())) << i;
    EXPECT_FALSE(queue.enqueue(small()));
    ASSERT_TRUE(queue.acquire(kSession, 2, sink.send(), failed));  // a new lease drops them
    EXPECT_EQ(queue.pending_bytes(), 0u);
    const std::uint64_t cost = relay_cost(make_file_relay_envelope(chunk(16384), kSession));
    std::uint64_t queued = 0;
    while (queued + cost <= RelayQueue::max_buffered_bytes) {
        ASSERT_TRUE(queue.enqueue(chunk(16384)));
        queued += cost;
    }
    EXPECT_FALSE(queue.enqueue(chunk(16384)));
    EXPECT_EQ(queue.pending_bytes(), queued);
}

TEST_F(RelayQueueTest, NewLeaseNeverSendsTheOldSessionsMessages) {
    // The clock has not moved yet, so this message is still queued when the second lease arrives.
    // Left in place, it would be sent first.
    ASSERT_TRUE(queue.acquire(kSession, 1, sink.send(), failed));
    ASSERT_TRUE(queue.enqueue(chunk(1000)));
    Sink second;
    ASSERT_TRUE(queue.acquire(kOther, 2, second.send(), failed));
    ASSERT_TRUE(queue.enqueue(small(kOther)));
    ASSERT_TRUE(clock.advance_until([&] { return second.count() == 1; }));
    EXPECT_EQ(sink.count(), 0u);
}

TEST_F(RelayQueueTest, FailedSendMarksTheLeaseAndClearsTheQueue) {
    sink.answer = false;
    ASSERT_TRUE(queue.acquire(kSession, 1, sink.send(), failed));
    ASSERT_TRUE(queue.enqueue(small()));
    ASSERT_TRUE(queue.enqueue(small()));
    ASSERT_TRUE(clock.advance_until([&] { return failed->load(); }));
    EXPECT_EQ(sink.count(), 1u);
    // No wait is needed: the worker sets the flag and clears the queue in one hold of the mutex,
    // which pending_bytes also takes.
    EXPECT_EQ(queue.pending_bytes(), 0u);
    EXPECT_FALSE(queue.enqueue(small()));
}

TEST_F(RelayQueueTest, ClockGoingBackAddsNothingAndIdleTimeFillsOnlyTheBucket) {
    ASSERT_TRUE(queue.acquire(kSession, 1, sink.send(), failed));
    ASSERT_TRUE(queue.enqueue(chunk(16384)));
    clock.settle();
    clock.now = 10;  // before the last refill
    clock.settle();
    EXPECT_EQ(sink.count(), 0u);
    // Ten seconds of idle time refill at most one bucket: one large message
    // goes, the next waits.
    clock.now = 10010;
    // The 10000 ms since the clock read 10 count as 1000, and the bucket then stops at 24576. What
    // the first message leaves cannot pay for a second, and the clock no longer moves.
    ASSERT_TRUE(wait_until([&] { return sink.count() == 1; }));
    ASSERT_TRUE(queue.enqueue(chunk(16384)));
    clock.settle();
    EXPECT_EQ(sink.count(), 1u);
}

// The second stop finds no thread left to join, and the fixture's destructor calls stop once more.
TEST_F(RelayQueueTest, StopIsFinal) {
    ASSERT_TRUE(queue.acquire(kSession, 1, sink.send(), failed));
    queue.stop();
    queue.stop();
    queue.release();
    EXPECT_FALSE(queue.enqueue(small()));
    EXPECT_FALSE(queue.acquire(kSession, 2, sink.send(), failed));
}

}  // namespace
}  // namespace qor::direct::files::transport226
