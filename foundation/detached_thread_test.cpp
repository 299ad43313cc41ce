#include "foundation/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace qor
