#include "direct/screen_send_state.h"

#include <gtest/gtest.h>

#include <string>

#include "direct/vlw2_fragment.h"

namespace qor::direct {
namespace {

const std::string nonce = "0123456789abcdef0123456789abcdef";

class ScreenSending : public ::testing::Test {
protected:
    // Sends every fragment of the current message at the time given; the
    // number of fragments sent.
    int send_all(std::uint64_t at) {
        int n = 0;
        while (!s.take_fragment(nonce, 262144, [&] { return at; }).empty()) ++n;
        return n;
    }
    ScreenSendState s;
};

TEST_F(ScreenSending, PushLimitsAndIds) {
    EXPECT_FALSE(s.push("", 0, false));
    EXPECT_FALSE(s.push(std::string(screen_message_limit + 1, 'x'), 0, false));
    EXPECT_TRUE(s.push(std::string(screen_message_limit, 'x'), 0, false));
    EXPECT_EQ(s.current().id, 1u);
    EXPECT_EQ(send_all(0), 322);
    EXPECT_TRUE(s.current().fully_sent());
    EXPECT_TRUE(s.push("b", 0, false));
    EXPECT_EQ(s.next().id, 2u);
    EXPECT_TRUE(s.push("c", 0, false));  // replaces the waiting one
    EXPECT_EQ(s.next().id, 3u);
    EXPECT_EQ(s.next().payload, "c");
}

TEST_F(ScreenSending, AnAnchorNeedsNothingInFlight) {
    ASSERT_TRUE(s.push("a", 0, false));
    EXPECT_FALSE(s.push("anchor", 0, true));
    send_all(0);
    ASSERT_TRUE(s.acknowledge(1));
    EXPECT_TRUE(s.push("anchor", 10, true));
    // Even with pipelining an anchor waits as the current message.
    s.enable_pipelining();
    send_all(10);
    EXPECT_TRUE(s.current().anchor);
    EXPECT_FALSE(s.awaiting().present);
}

TEST_F(ScreenSending, WithoutPipeliningTheNextWaitsForTheAcknowledgement) {
    ASSERT_TRUE(s.push(std::string(20000, 'a'), 0, false));
    ASSERT_TRUE(s.push(std::string(20000, 'b'), 0, false));
    EXPECT_EQ(send_all(0), 2);
    EXPECT_EQ(send_all(0), 0);  // the first is sent, its acknowledgement not yet here
    EXPECT_FALSE(s.acknowledge(2));
    EXPECT_TRUE(s.acknowledge(1));
    EXPECT_EQ(s.current().id, 2u);
    EXPECT_EQ(send_all(0), 2);
}

TEST_F(ScreenSending, WithPipeliningTheNextGoesOnceTheFirstIsSent) {
    s.enable_pipelining();
    ASSERT_TRUE(s.push(std::string(20000, 'a'), 0, false));
    ASSERT_TRUE(s.push(std::string(20000, 'b'), 0, false));
    EXPECT_EQ(send_all(0), 4);
    EXPECT_EQ(s.awaiting().id, 1u);
    EXPECT_EQ(s.current().id, 2u);
    EXPECT_TRUE(s.acknowledge(1));
    EXPECT_TRUE(s.acknowledge(2));
    EXPECT_FALSE(s.anything_in_flight());
}

TEST_F(ScreenSending, UnacknowledgedMessagesExpireAndThreeStall) {
    std::uint64_t t = 0;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        ASSERT_TRUE(s.push("frame", t, false));
        EXPECT_EQ(send_all(t + 10), 1);
        s.tick(t + 10 + 1199);
        EXPECT_TRUE(s.current().present);
        s.tick(t + 10 + 1200);
        EXPECT_FALSE(s.current().present);
        EXPECT_EQ(s.stall_count(), k);
        t += 2000;
    }
    // A fourth expiry leaves it at the limit.
    ASSERT_TRUE(s.push("frame", t, false));
    send_all(t);
    s.tick(t + 1200);
    EXPECT_FALSE(s.current().present);
    EXPECT_EQ(s.stall_count(), 3u);
    t += 2000;
    // An acknowledgement clears the count.
    ASSERT_TRUE(s.push("frame", t, false));
    send_all(t);
    EXPECT_TRUE(s.acknowledge(s.current().id));
    EXPECT_EQ(s.stall_count(), 0u);
}

TEST_F(ScreenSending, ExpiryWithoutAStall) {
    // A current message never started and a waiting message both go after
    // 1200 ms without counting as stalls.
    ASSERT_TRUE(s.push("a", 0, false));
    s.tick(1200);
    EXPECT_FALSE(s.current().present);
    ASSERT_TRUE(s.push("b", 2000, false));
    send_all(2000);
    ASSERT_TRUE(s.push("c", 2000, false));
    s.tick(3199);
    EXPECT_TRUE(s.has_next());
    s.tick(3200);  // both expire: the started one counts, the waiting one not
    EXPECT_EQ(s.stall_count(), 1u);
    EXPECT_FALSE(s.anything_in_flight());
    // A partly sent message goes 1200 ms after its first fragment.
    ASSERT_TRUE(s.push(std::string(40000, 'x'), 5000, false));
    s.take_fragment(nonce, 262144, [] { return std::uint64_t{6100}; });
    s.tick(7299);
    EXPECT_TRUE(s.current().present);
    s.tick(7300);
    EXPECT_FALSE(s.current().present);
    EXPECT_EQ(s.stall_count(), 2u);
}

TEST_F(ScreenSending, BusyFrom200MsUntilDone) {
    EXPECT_FALSE(s.busy(0));
    ASSERT_TRUE(s.push("a", 1000, false));
    EXPECT_FALSE(s.busy(1199));
    EXPECT_TRUE(s.busy(1200));
    EXPECT_TRUE(s.busy(500));  // clock went backwards
    send_all(1200);
    EXPECT_TRUE(s.busy(1300));
    s.acknowledge(1);
    EXPECT_FALSE(s.busy(1300));
    ASSERT_TRUE(s.push("a", 2000, false));
    ASSERT_TRUE(s.push("b", 2000, false));
    EXPECT_TRUE(s.busy(2000));  // something waits behind the current one
}

TEST_F(ScreenSending, FragmentsBeyondTheChannelLimitWait) {
    ASSERT_TRUE(s.push(std::string(20000, 'a'), 0, false));
    EXPECT_TRUE(s.take_fragment(nonce, 16383, [] { return std::uint64_t{0}; }).empty());
    EXPECT_EQ(s.current().sent_offset, 0u);
    EXPECT_EQ(s.take_fragment(nonce, 16384, [] { return std::uint64_t{0}; }).size(), 16384u);
}

TEST_F(ScreenSending, ResetKeepsTheIds) {
    s.enable_pipelining();
    ASSERT_TRUE(s.push("a", 0, false));
    s.reset();
    EXPECT_FALSE(s.anything_in_flight());
    EXPECT_FALSE(s.pipelining());
    EXPECT_EQ(s.next_message_id(), 2u);
}

}  // namespace
}  // namespace qor::direct
