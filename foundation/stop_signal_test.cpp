#include "foundation/stop_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/worker_thread.h"

namespace {

using namespace std::chrono_literals;

TEST(StopSignal, CallbacksRunOnceOnTheRequestingThread) {
    qor::StopSource source;
    int runs = 0;
    std::thread::id ran_on;
    qor::StopCallback first(source.get_token(), [&] { ++runs; ran_on = std::this_thread::get_id(); });
    qor::StopCallback second(source.get_token(), [&] { ++runs; });
    EXPECT_FALSE(source.get_token().stop_requested());
    EXPECT_TRUE(source.request_stop());
    EXPECT_FALSE(source.request_stop());
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(source.get_token().stop_requested());
}

TEST(StopSignal, ACallbackMadeAfterTheRequestRunsAtOnceAndAnUnregisteredOneNever) {
    qor::StopSource source;
    int late = 0;
    int gone = 0;
    { qor::StopCallback unregistered(source.get_token(), [&] { ++gone; }); }
    source.request_stop();
    qor::StopCallback after(source.get_token(), [&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_EQ(gone, 0);
}

TEST(StopSignal, DefaultAndMovedFromObjectsNeverStop) {
    const qor::StopToken none;
    EXPECT_FALSE(none.stop_possible());
    EXPECT_FALSE(none.stop_requested());
    int runs = 0;
    { qor::StopCallback ignored(none, [&] { ++runs; }); }
    qor::StopSource source;
    qor::StopSource taken = std::move(source);
    EXPECT_FALSE(source.request_stop());  // NOLINT(bugprone-use-after-move): a moved-from source is inert
    EXPECT_TRUE(taken.request_stop());
    EXPECT_EQ(runs, 0);
}

TEST(StopSignal, ACallbackMayDestroyItselfWhileItRuns) {
    qor::StopSource source;
    std::optional<qor::StopCallback> self;
    bool ran = false;
    self.emplace(source.get_token(), [&] {
        ran = true;
        self.reset();
    });
    source.request_stop();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(self.has_value());
}

// The shape that hung the host's keep-alive: a worker waits with a callback
// that wakes it, the owner requests the stop, and the worker, woken, destroys
// the callback while the owner's thread may still be running it. The
// destructor must wait for that callback and then return, every time.
TEST(StopSignal, DestroyingACallbackThatAnotherThreadRunsNeverHangs) {
    constexpr int rounds = 3000;
    std::atomic<int> finished{0};
    std::atomic<bool> all_done{false};
    std::thread watchdog([&] {
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!all_done.load()) {
            std::this_thread::sleep_for(10ms);
            const int now = finished.load();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > 20s) {
                ADD_FAILURE() << "a stop wait hung after " << now << " rounds";
                std::_Exit(3);
            }
        }
    });
    for (int round = 0; round < rounds; ++round) {
        const int spin = (round * 7919) % 6000;  // sweeps the callback's length across the race
        std::mutex mutex;
        std::condition_variable woken;
        bool callback_started = false;
        qor::WorkerThread worker([&](qor::StopToken stop) {
            qor::StopCallback wake(stop, [&] {
                {
                    std::lock_guard lock(mutex);
                    callback_started = true;
                }
                woken.notify_all();
                for (int k = 0; k < spin; k = k + 1) asm volatile("");
            });
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return callback_started; });
        });
        worker.request_stop();
        worker.join();
        finished.fetch_add(1);
    }
    all_done = true;
    watchdog.join();
    EXPECT_EQ(finished.load(), rounds);
}

TEST(WorkerThread, PassesItsTokenOnlyToBodiesThatTakeOne) {
    std::atomic<bool> saw_stop{false};
    {
        qor::WorkerThread with_token([&](qor::StopToken stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            saw_stop = true;
        });
    }  // the destructor asks to stop and joins
    EXPECT_TRUE(saw_stop.load());
    int value = 0;
    qor::WorkerThread without([&value](int given) { value = given; }, 7);
    without.join();
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(without.joinable());
}

TEST(WorkerThread, AssigningOverARunningThreadStopsAndJoinsItFirst) {
    std::atomic<int> stopped{0};
    qor::WorkerThread slot([&](qor::StopToken stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        stopped.fetch_add(1);
    });
    slot = qor::WorkerThread([](qor::StopToken) {});
    EXPECT_EQ(stopped.load(), 1);
    slot.join();
    slot = qor::WorkerThread();
    EXPECT_FALSE(slot.joinable());
}

}  // namespace
