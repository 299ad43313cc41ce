#include "foundation/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// This test program's operator new fails on demand: the n-th allocation on
// the thread that set the count throws std::bad_alloc.
thread_local int allocations_before_failure = 0;  // 0: none fails

// ThreadSanitizer's run-time defines operator new itself: there, no
// allocation fails on demand.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VLN_RUNTIME_OWNS_OPERATOR_NEW 1
#endif
#endif

}  // namespace

#ifndef VLN_RUNTIME_OWNS_OPERATOR_NEW
void* operator new(std::size_t size) {
    if (allocations_before_failure > 0 && --allocations_before_failure == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Not inlined: the compiler would take the free of a block from this
// operator new for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace qor {
namespace {

// Short threads started from several threads at once, many of them ending
// before their start has returned: each body runs exactly once, and each
// thread is joined.
TEST(DetachedThread, EveryBodyRunsOnceAndEveryThreadIsJoinedWhileThreadsEndAsTheyStart) {
    // Threads of earlier tests may still run.
    const std::size_t not_joined_before = detached_threads_not_joined();
    constexpr int starters = 8;
    constexpr int per_starter = 300;
    struct Runs {
        std::vector<std::atomic<int>> counts = std::vector<std::atomic<int>>(starters * per_starter);
        std::mutex mutex;
        std::condition_variable changed;
        int finished = 0;
    };
    auto runs = std::make_shared<Runs>();
    std::vector<std::thread> threads;
    for (int s = 0; s < starters; ++s) {
        threads.emplace_back([runs, s] {
            for (int i = 0; i < per_starter; ++i) {
                const int slot = s * per_starter + i;
                start_detached_thread([runs, slot] {
                    runs->counts[static_cast<std::size_t>(slot)].fetch_add(1);
                    std::lock_guard lock(runs->mutex);
                    ++runs->finished;
                    runs->changed.notify_all();
                });
            }
        });
    }
    for (std::thread& t : threads) t.join();
    {
        std::unique_lock lock(runs->mutex);
        EXPECT_TRUE(runs->changed.wait_for(lock, std::chrono::seconds(120),
                                           [&] { return runs->finished == starters * per_starter; }))
            << runs->finished;
    }
    int never = 0, twice = 0;
    for (const std::atomic<int>& c : runs->counts) {
        if (c.load() == 0) ++never;
        if (c.load() > 1) ++twice;
    }
    EXPECT_EQ(never, 0);
    EXPECT_EQ(twice, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (detached_threads_not_joined() > not_joined_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(detached_threads_not_joined(), not_joined_before);
}

// Whichever allocation of a start fails, the start throws std::bad_alloc and
// its work never runs, or the start returns and its work runs once; either
// way no thread is left that nobody joins (destroying one ends the program).
TEST(DetachedThread, AFailedAllocationOfAStartLeavesNoThreadBehind) {
#ifdef VLN_RUNTIME_OWNS_OPERATOR_NEW
    GTEST_SKIP() << "no allocation fails on demand under this run-time";
#endif
    start_detached_thread([] {});  // the joiner exists before the counted starts
    bool started = false;
    for (int n = 1; n <= 20 && !started; ++n) {
        SCOPED_TRACE(n);
        const std::size_t not_joined_before = detached_threads_not_joined();
        auto runs = std::make_shared<std::atomic<int>>(0);
        std::function<void()> work = [runs] { runs->fetch_add(1); };
        bool threw = false;
        allocations_before_failure = n;
        try {
            start_detached_thread(std::move(work));
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Fewer than n allocations: this start met no failure.
        started = allocations_before_failure != 0;
        allocations_before_failure = 0;
        EXPECT_EQ(threw, !started);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((detached_threads_not_joined() > not_joined_before || (started && runs->load() == 0)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_LE(detached_threads_not_joined(), not_joined_before);
        EXPECT_EQ(runs->load(), started ? 1 : 0);
    }
    EXPECT_TRUE(started);
}

}  // namespace
}  // namespace qor
