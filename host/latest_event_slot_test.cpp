#include "host/latest_event_slot.h"

#include <gtest/gtest.h>

namespace {

LatestEventSlot::Value list(int n, std::uint64_t generation = 1) {
    return {qor::Json{{"n", n}}, generation, 0};
}

// A poster as HostApp is one: counts what it posted, remembers the tickets
// of the messages it queued for the slot, in order.
struct Poster {
    LatestEventSlot slot;
    std::uint64_t posted = 0;
    std::vector<std::uint64_t> queue;

    void offer(int n) {
        const std::uint64_t ticket = slot.offer(list(n), posted);
        if (ticket == 0) return;
        queue.push_back(ticket);
        slot.posted(ticket, ++posted);
    }
    void other_event() {
        queue.push_back(0);
        ++posted;
    }
    // What the UI thread applies, in order: the values the messages deliver.
    std::vector<int> drain() {
        std::vector<int> applied;
        for (const std::uint64_t ticket : queue) {
            if (ticket == 0) {
                applied.push_back(-1);
            } else if (const auto value = slot.take(ticket)) {
                applied.push_back(static_cast<int>(value->payload.get("n").int_or(0)));
            }
        }
        queue.clear();
        return applied;
    }
};

TEST(LatestEventSlot, AFloodQueuesOneMessageThatDeliversTheNewestValue) {
    Poster p;
    for (int n = 1; n <= 1000; ++n) p.offer(n);
    EXPECT_EQ(p.queue.size(), 1u);
    EXPECT_EQ(p.slot.peek(p.queue[0])->payload.get("n").int_or(0), 1000);  // still waiting after a look
    EXPECT_EQ(p.drain(), std::vector<int>{1000});
    p.offer(1001);  // taken: the next value needs a message again
    EXPECT_EQ(p.drain(), std::vector<int>{1001});
}

TEST(LatestEventSlot, AnEventPostedInBetweenKeepsItsPlace) {
    Poster p;
    p.offer(1);
    p.other_event();  // e.g. the registration that resets the list
    p.offer(2);
    p.offer(3);
    // The first message gives way to the later one, which comes after the
    // event in between: nothing newer is applied before it.
    EXPECT_EQ(p.drain(), (std::vector<int>{-1, 3}));
}

TEST(LatestEventSlot, AFailedPostLeavesNothingWaiting) {
    LatestEventSlot slot;
    const std::uint64_t ticket = slot.offer(list(1), 0);
    ASSERT_NE(ticket, 0u);
    slot.post_failed(ticket);
    EXPECT_FALSE(slot.take(ticket));
    const std::uint64_t next = slot.offer(list(2), 0);
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, ticket);
}

TEST(LatestEventSlot, AMessageTakenBeforeItsPostWasReportedStillDeliversOnce) {
    LatestEventSlot slot;
    const std::uint64_t ticket = slot.offer(list(7, 4), 0);
    const auto value = slot.take(ticket);  // the UI thread was quicker
    ASSERT_TRUE(value);
    EXPECT_EQ(value->generation, 4u);
    slot.posted(ticket, 1);
    EXPECT_FALSE(slot.take(ticket));
    EXPECT_NE(slot.offer(list(8), 1), 0u);  // nothing waits: a new message
}

}  // namespace
