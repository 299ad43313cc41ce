#include "uac/broker_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qor::uac {
namespace {

using Kind = BrokerTurns::Kind;

// Lines up waiters in the given order behind a held turn, releases it and
// returns the order in which they were served.
std::string serve(const std::string& arrivals) {
    BrokerTurns turns;
    std::mutex order_mutex;
    std::string order;
    std::vector<std::thread> threads;
    {
        BrokerTurns::Turn held = turns.acquire(Kind::normal);
        std::size_t normals = 0;
        std::size_t captures = 0;
        for (const char c : arrivals) {
            const Kind kind = c == 'C' ? Kind::capture : Kind::normal;
            threads.emplace_back([&, kind, c] {
                BrokerTurns::Turn turn = turns.acquire(kind);
                std::lock_guard lock(order_mutex);
                order += c;
            });
            std::size_t& count = kind == Kind::capture ? captures : normals;
            ++count;
            while (turns.waiting(kind) != count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (std::thread& t : threads) t.join();
    return order;
}

TEST(BrokerTurns, CaptureOvertakenByAtMostFourNormalTurns) {
    // Normal requests carry letters a..f in arrival order; C is a capture.
    EXPECT_EQ(serve("abcdefC"), "abcdCef");
    EXPECT_EQ(serve("Cabcdef"), "abcdCef");
}

TEST(BrokerTurns, OrderWithinEachKind) {
    EXPECT_EQ(serve("abcdefghij"), "abcdefghij");
    EXPECT_EQ(serve("CC"), "CC");
    // Two captures behind ten normals: each capture waits for four normals.
    const std::string order = serve("CCabcdefghij");
    EXPECT_EQ(order, "abcdCefghCij");
}

}  // namespace
}  // namespace qor::uac
