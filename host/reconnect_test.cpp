// The gate side of the reconnect wait: the back-off schedule, the user's
// early reconnect and the ways a wait fails, on a scripted clock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/scripted_clock_testing.h"
#include "host/session_binding.h"

namespace {

constexpr std::int64_t s = 1'000'000'000;

// Arms and runs one wait the way the network worker does; returns how long
// it took on the scripted clock, or -1 when it failed.
std::int64_t timed_wait(ConnectionGate& gate, ScriptedReconnectClock& clock, bool for_user) {
    const std::int64_t start = clock.now_ns();
    const ReconnectWait wait = gate.arm_reconnect_wait(start, for_user);
    if (!gate.wait_reconnect_deadline(wait, clock)) return -1;
    return clock.now_ns() - start;
}

TEST(ReconnectWait, FailedCyclesBackOffUntilARegistrationIsAccepted) {
    ConnectionGate gate;
    ScriptedReconnectClock clock;
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 7; ++i) delays.push_back(timed_wait(gate, clock, false) / s);
    EXPECT_EQ(delays, (std::vector<std::int64_t>{3, 6, 12, 24, 30, 30, 30}));
    EXPECT_FALSE(gate.waiting_reconnect);

    // An accepted registration starts the schedule again.
    const std::uint64_t g = gate.begin_generation();
    ASSERT_TRUE(gate.record_register_sent(g, true));
    ASSERT_TRUE(gate.mark_registered(g));
    EXPECT_EQ(timed_wait(gate, clock, false), 3 * s);
    EXPECT_EQ(timed_wait(gate, clock, false), 6 * s);
}

TEST(ReconnectWait, EarlyReconnectEndsTheWaitNoSoonerThanThreeSeconds) {
    struct Case {
        std::int64_t request_at;  // after the wait began
        std::int64_t ends_after;
    };
    for (const Case c : {Case{1 * s, 3 * s}, Case{5 * s, 5 * s}}) {
        ConnectionGate gate;
        ScriptedReconnectClock clock;
        for (int i = 0; i < 3; ++i) timed_wait(gate, clock, false);  // the next delay is 24 s
        const std::int64_t start = clock.now_ns();
        clock.at(start + c.request_at, [&] { gate.request_early_reconnect(); });
        EXPECT_EQ(timed_wait(gate, clock, false), c.ends_after) << c.request_at;
    }
}

TEST(ReconnectWait, AWaitForTheUserEndsOnlyByTheCommand) {
    ConnectionGate gate;
    ScriptedReconnectClock clock;
    clock.at(100 * s, [&] { gate.request_early_reconnect(); });
    EXPECT_EQ(timed_wait(gate, clock, true), 100 * s);
    // It did not advance the back-off: the next timed wait is the first step.
    EXPECT_EQ(timed_wait(gate, clock, false), 3 * s);
    // The only deadline it asked for was the 3 s floor after the command.
    for (const auto& w : clock.waits()) {
        if (w.began < 100 * s) {
            EXPECT_FALSE(w.deadline.has_value());
        }
    }
}

TEST(ReconnectWait, CommandOutsideAWaitHasNoEffect) {
    ConnectionGate gate;
    gate.request_early_reconnect();
    EXPECT_FALSE(gate.early_reconnect_requested);
    EXPECT_FALSE(gate.is_waiting_reconnect());
}

TEST(ReconnectWait, ShutDownEndsAWaitAndArmsNoMore) {
    ConnectionGate gate;
    ScriptedReconnectClock clock;
    clock.at(1 * s, [&] { gate.shut_down(); });
    EXPECT_EQ(timed_wait(gate, clock, true), -1);
    const ReconnectWait empty = gate.arm_reconnect_wait(0, false);
    EXPECT_EQ(empty.wait_serial, 0u);
    EXPECT_FALSE(gate.wait_reconnect_deadline(empty, clock));
    EXPECT_FALSE(gate.is_waiting_reconnect());
}

TEST(ReconnectWait, ANewerWaitOrANewGenerationEndsTheOlderOne) {
    ConnectionGate gate;
    ScriptedReconnectClock clock;
    ReconnectWait older;
    clock.at(1 * s, [&] { gate.arm_reconnect_wait(clock.now_ns(), false); });
    older = gate.arm_reconnect_wait(0, false);
    EXPECT_FALSE(gate.wait_reconnect_deadline(older, clock));

    const ReconnectWait current = gate.arm_reconnect_wait(clock.now_ns(), false);
    gate.begin_generation();  // clears waiting_reconnect
    EXPECT_FALSE(gate.wait_reconnect_deadline(current, clock));
}

TEST(ReconnectWait, SteadyClockWaitEndsOnShutDownFromAnotherThread) {
    ConnectionGate gate;
    const ReconnectWait wait = gate.arm_reconnect_wait(steady_reconnect_clock().now_ns(), true);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.shut_down();
    });
    EXPECT_FALSE(gate.wait_reconnect_deadline(wait, steady_reconnect_clock()));
    closer.join();
}

}  // namespace
