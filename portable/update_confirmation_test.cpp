#include "portable/update_confirmation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The host's ticks ask the callback until it answers true; the engine's and
// the pin's answers are scripted call by call.
TEST(UpdateConfirmation, ConfirmsUntilAcceptedThenOnlyRepins) {
    const std::vector<bool> engine = {false, false, true};
    const std::vector<bool> pin = {false, true, true};
    std::size_t confirms = 0;
    std::size_t repins = 0;
    UpdateConfirmation ready = confirm_until_accepted([&] { return engine.at(confirms++); },
                                                      [&] { return pin.at(repins++); });
    struct Tick {
        bool answer;
        std::size_t confirms, repins;
    };
    const Tick ticks[] = {
        {false, 1, 0},  // refused: not ready, and the pin is not asked
        {false, 2, 0},  // asked again on the next tick
        {false, 3, 1},  // accepted, but the pin is not final yet
        {true, 3, 2},   // once accepted only the pin is asked
        {true, 3, 3},
    };
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ready(), ticks[i].answer);
        EXPECT_EQ(confirms, ticks[i].confirms);
        EXPECT_EQ(repins, ticks[i].repins);
    }
}

}  // namespace
