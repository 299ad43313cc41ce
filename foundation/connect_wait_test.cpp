#include "foundation/connect_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

namespace cw = qor::connect_wait211;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A resolver that blocks until the test releases it.
struct Gate {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

auto blocked_work(std::shared_ptr<Gate> gate, int value) {
    return [gate, value] {
        gate->released.wait();
        return value;
    };
}

TEST(ConnectWait, TakesTheResult) {
    auto slots = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> cancelled{false};
    auto state = cw::launch<int>(slots, [] { return 7; });
    ASSERT_TRUE(state);
    std::optional<int> out;
    EXPECT_EQ(cw::wait(state, cancelled, Clock::now() + 5s, out), cw::WaitResult::taken);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(slots->load(), 0);
}

TEST(ConnectWait, ThrowingWorkGivesMissing) {
    auto slots = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> cancelled{false};
    auto state = cw::launch<int>(slots, []() -> int { throw 1; });
    std::optional<int> out;
    EXPECT_EQ(cw::wait(state, cancelled, Clock::now() + 5s, out), cw::WaitResult::missing);
    EXPECT_EQ(cw::wait<int>(nullptr, cancelled, Clock::now() + 5s, out), cw::WaitResult::missing);
}

TEST(ConnectWait, AtMostTwoResolversAndASlotReturnsWithTheResult) {
    auto slots = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> cancelled{false};
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    auto a = cw::launch<int>(slots, blocked_work(first, 1));
    auto b = cw::launch<int>(slots, blocked_work(second, 2));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(cw::launch<int>(slots, [] { return 3; }));

    // Abandoned waits leave the threads running and the slots taken.
    std::optional<int> out;
    EXPECT_EQ(cw::wait(a, cancelled, Clock::now() + 150ms, out), cw::WaitResult::timed_out);
    EXPECT_FALSE(cw::launch<int>(slots, [] { return 3; }));

    first->release.set_value();
    EXPECT_EQ(cw::wait(a, cancelled, Clock::now() + 5s, out), cw::WaitResult::taken);
    auto c = cw::launch<int>(slots, [] { return 3; });
    ASSERT_TRUE(c);
    EXPECT_EQ(cw::wait(c, cancelled, Clock::now() + 5s, out), cw::WaitResult::taken);
    EXPECT_EQ(out, 3);

    second->release.set_value();
    EXPECT_EQ(cw::wait(b, cancelled, Clock::now() + 5s, out), cw::WaitResult::taken);
    EXPECT_EQ(slots->load(), 0);
}

TEST(ConnectWait, CancelEndsTheWaitWithinASlice) {
    auto slots = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> cancelled{false};
    auto gate = std::make_shared<Gate>();
    auto state = cw::launch<int>(slots, blocked_work(gate, 1));
    ASSERT_TRUE(state);
    auto canceller = std::async(std::launch::async, [&] {
        // A pacing gap: the cancel comes while the wait is under way (a cancel
        // set before the wait begins ends it at once, which passes too).
        std::this_thread::sleep_for(100ms);
        cancelled = true;
    });
    const auto start = Clock::now();
    std::optional<int> out;
    // Only a cancel seen at a slice's end returns long before the deadline.
    EXPECT_EQ(cw::wait(state, cancelled, Clock::now() + 60s, out), cw::WaitResult::cancelled);
    EXPECT_LT(Clock::now() - start, 10s);
    canceller.get();
    gate->release.set_value();
    // The abandoned thread still finishes and frees its slot.
    cancelled = false;
    EXPECT_EQ(cw::wait(state, cancelled, Clock::now() + 5s, out), cw::WaitResult::taken);
    EXPECT_EQ(slots->load(), 0);
}

}  // namespace
