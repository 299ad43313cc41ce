// The screen channel's pace on a test clock: the ticks the send loop gets
// from a 10 ms sleep, on a machine whose timer gives 10 ms and on one whose
// sleeps last 15.6 ms, and what a 5 MiB message needs to arrive within its
// acknowledgement limit.
#include "direct/fragment_credit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "direct/screen_send_state.h"
#include "direct/vlw2_fragment.h"

namespace {

using qor::direct::FragmentCredit;

constexpr std::uint64_t fragments_of_largest_message =
    (qor::direct::screen_message_limit + qor::direct::vlw2_fragment_payload - 1) / qor::direct::vlw2_fragment_payload;

struct Sent {
    std::uint64_t last_fragment_ms = 0;  // from the first fragment
    std::uint64_t least_per_tick = UINT64_MAX;
    std::uint64_t most_per_tick = 0;
};

// Sends fragments of one message on ticks tick_ms apart (a fraction of a
// millisecond accumulates as the system timer's does) until none is left.
Sent send_message(double tick_ms, std::uint64_t fragments) {
    FragmentCredit credit;
    Sent sent;
    for (std::uint64_t k = 0; fragments > 0; ++k) {
        const auto now = static_cast<std::uint64_t>(std::floor(static_cast<double>(k) * tick_ms));
        std::uint64_t may = credit.take(now);
        // The first tick gets one tick's worth; the later ones what their
        // time gave.
        if (k > 0) {
            sent.least_per_tick = std::min(sent.least_per_tick, may);
            sent.most_per_tick = std::max(sent.most_per_tick, may);
        }
        for (; may > 0 && fragments > 0; --may, --fragments) credit.spend();
        sent.last_fragment_ms = now;
    }
    return sent;
}

TEST(FragmentCredit, LargestMessageLeavesWithinItsAcknowledgementLimit) {
    ASSERT_EQ(fragments_of_largest_message, 322u);
    const struct {
        const char* name;
        double tick_ms;
        std::uint64_t least_per_tick;
        std::uint64_t most_per_tick;
    } cases[] = {
        {"10 ms ticks", 10.0, 4, 4},
        {"15.6 ms ticks", 15.625, 6, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent sent = send_message(c.tick_ms, fragments_of_largest_message);
        EXPECT_EQ(sent.least_per_tick, c.least_per_tick);
        EXPECT_EQ(sent.most_per_tick, c.most_per_tick);
        EXPECT_LT(sent.last_fragment_ms, qor::direct::ScreenSendState::fragment_expiry_ms);
    }
}

TEST(FragmentCredit, SavesAtMostFourTicksAndRestartsOnABackwardClock) {
    FragmentCredit credit;
    EXPECT_EQ(credit.take(1000), 4u);
    // Nothing left for 2 s (the screen channel was full): four ticks' worth.
    EXPECT_EQ(credit.take(3000), 16u);
    for (int k = 0; k < 16; ++k) credit.spend();
    EXPECT_EQ(credit.take(3000), 0u);
    // Unspent credit carries over to the next tick.
    EXPECT_EQ(credit.take(3005), 2u);
    EXPECT_EQ(credit.take(3010), 4u);
    credit.spend();
    EXPECT_EQ(credit.take(3010), 3u);
    // A clock that went backwards gives one tick's worth.
    EXPECT_EQ(credit.take(2000), 4u);
    // Spending more than there is leaves none.
    for (int k = 0; k < 6; ++k) credit.spend();
    EXPECT_EQ(credit.take(2000), 0u);
}

}  // namespace
