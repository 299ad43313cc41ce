#include "host/worker_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(WorkerSignal, WaitsOnlyWhileNotStopped) {
    WorkerSignal signal;
    EXPECT_FALSE(signal.wait_for(0));  // stopped at start
    signal.stopped = false;
    EXPECT_TRUE(signal.wait_for(0));
    EXPECT_TRUE(signal.wait_for(-5));
    EXPECT_TRUE(signal.wait_for(1'000'000));
    EXPECT_TRUE(signal.wait_for(INT64_MIN));
}

TEST(WorkerSignal, StopEndsAWaitEarly) {
    WorkerSignal signal;
    signal.stopped = false;
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        signal.stop();
    });
    EXPECT_FALSE(signal.wait_for(INT64_MAX));  // also: no overflow of the deadline
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
