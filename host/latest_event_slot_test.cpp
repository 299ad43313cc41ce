#include "host/latest_event_slot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr auto kList = static_cast<std::uint32_t>(UiEventKind::operator_list);
constexpr auto kRegistered = static_cast<std::uint32_t>(UiEventKind::registered);
constexpr auto kStatus = static_cast<std::uint32_t>(UiEventKind::status);

UiEvent event(std::uint32_t kind, int n, std::uint64_t generation = 1) {
    UiEvent e;
    e.kind = kind;
    e.payload = qor::Json{{"n", n}};
    e.generation = generation;
    return e;
}

UiEvent list(int n, std::uint64_t generation = 1) { return event(kList, n, generation); }

// "L3" for the list with n 3, "R2" for registration 2, "S1" for status 1,
// "-" for an event posted outside the slot.
std::string name(const UiEvent& e) {
    const char letter = e.kind == kList ? 'L' : e.kind == kRegistered ? 'R' : e.kind == kStatus ? 'S' : '?';
    return letter + std::to_string(e.payload.get("n").int_or(0));
}

// A poster as HostApp is one: counts what it posted, remembers the tickets
// of the messages it queued for the slot, in order.
struct Poster {
    LatestEventSlot slot;
    std::uint64_t posted = 0;
    std::vector<std::uint64_t> queue;

    void offer(UiEvent e) {
        const std::uint64_t ticket = slot.offer(std::move(e), posted);
        if (ticket == 0) return;
        queue.push_back(ticket);
        slot.posted(ticket, ++posted);
    }
    void offer(int n) { offer(list(n)); }
    void other_event() {
        queue.push_back(0);
        ++posted;
    }
    // What the UI thread applies, in order.
    std::vector<std::string> drain() {
        std::vector<std::string> applied;
        for (const std::uint64_t ticket : queue) {
            if (ticket == 0) {
                applied.push_back("-");
                continue;
            }
            for (const UiEvent& e : slot.take(ticket)) applied.push_back(name(e));
        }
        queue.clear();
        return applied;
    }
};

using Applied = std::vector<std::string>;

TEST(LatestEventSlot, AFloodQueuesOneMessageThatDeliversTheNewestValue) {
    Poster p;
    for (int n = 1; n <= 1000; ++n) p.offer(n);
    EXPECT_EQ(p.queue.size(), 1u);
    const std::vector<UiEvent> waiting = p.slot.peek(p.queue[0]);  // still waiting after a look
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(name(waiting[0]), "L1000");
    EXPECT_EQ(p.drain(), Applied{"L1000"});
    p.offer(1001);  // taken: the next value needs a message again
    EXPECT_EQ(p.drain(), Applied{"L1001"});
}

// A server that sends registration after registration: each brings the
// list limits and the list the host then asks for. However long the burst,
// one message waits, and it ends the window where applying every event in
// turn would: registered, then the newest list.
TEST(LatestEventSlot, ARegistrationBurstQueuesOneMessageEndingOnTheNewestList) {
    Poster p;
    for (int n = 1; n <= 10000; ++n) {
        p.offer(event(kRegistered, n));
        p.offer(list(2 * n - 1));  // the limits that come with the registration
        p.offer(list(2 * n));      // the list the server sends when asked
    }
    EXPECT_EQ(p.queue.size(), 1u);
    EXPECT_EQ(p.drain(), (Applied{"R10000", "L20000"}));
}

// Kinds that write the same text: a run keeps the order of last arrival, so
// the status set after a registration stays, and a registration after a
// status stays.
TEST(LatestEventSlot, ARunKeepsTheOrderOfTheLastArrivals) {
    struct Case {
        const char* name;
        std::vector<UiEvent> offered;
        Applied applied;
    };
    const Case cases[] = {
        {"status, registration, status", {event(kStatus, 1), event(kRegistered, 1), event(kStatus, 2)}, {"R1", "S2"}},
        {"registration, status, registration", {event(kRegistered, 1), event(kStatus, 1), event(kRegistered, 2)},
         {"S1", "R2"}},
        {"list, registration", {list(1), event(kRegistered, 1)}, {"L1", "R1"}},
        {"one of each", {event(kStatus, 1), list(1), event(kRegistered, 1)}, {"S1", "L1", "R1"}},
    };
    for (const Case& c : cases) {
        Poster p;
        for (const UiEvent& e : c.offered) p.offer(e);
        EXPECT_EQ(p.queue.size(), 1u) << c.name;
        EXPECT_EQ(p.drain(), c.applied) << c.name;
    }
}

// A newer event takes an older one's place only where applying both in turn
// would leave nothing of the older one: the window drops an event whose
// generation ended, and a refused list also writes the status line.
TEST(LatestEventSlot, ANewerEventTakesAnOlderOnesPlaceOnlyWhenNothingOfItWouldRemain) {
    const auto status = [](int n, std::uint64_t generation) { return event(kStatus, n, generation); };
    const auto refused = [](int n) {
        UiEvent e = list(n);
        e.refused_list = true;
        return e;
    };
    struct Case {
        const char* name;
        std::vector<UiEvent> offered;
        Applied applied;
    };
    const Case cases[] = {
        {"same generation", {status(1, 5), status(2, 5)}, {"S2"}},
        {"a later generation", {status(1, 5), status(2, 6)}, {"S2"}},
        {"no generation after one", {status(1, 5), status(2, 0)}, {"S2"}},
        {"a generation after none", {status(1, 0), status(2, 5)}, {"S1", "S2"}},
        {"an earlier generation", {status(1, 6), status(2, 5)}, {"S1", "S2"}},
        {"accepted list after a refused one", {refused(1), list(2)}, {"L1", "L2"}},
        {"refused list after a refused one", {refused(1), refused(2)}, {"L2"}},
        {"refused list after an accepted one", {list(1), refused(2)}, {"L2"}},
        {"lists refused and accepted in turn", {refused(1), list(2), refused(3), list(4), list(5)}, {"L3", "L5"}},
    };
    for (const Case& c : cases) {
        Poster p;
        for (const UiEvent& e : c.offered) p.offer(e);
        EXPECT_EQ(p.queue.size(), 1u) << c.name;
        EXPECT_EQ(p.drain(), c.applied) << c.name;
    }
}

TEST(LatestEventSlot, AnEventPostedInBetweenKeepsItsPlace) {
    Poster p;
    p.offer(1);
    p.offer(event(kStatus, 1));
    p.other_event();  // e.g. the start of a session
    p.offer(2);
    p.offer(3);
    // The list before the event gives way to the later one, which comes
    // after it: nothing newer is applied before it. The status nothing
    // replaced stays before it.
    EXPECT_EQ(p.drain(), (Applied{"S1", "-", "L3"}));
}

TEST(LatestEventSlot, AFailedPostLeavesNothingWaiting) {
    LatestEventSlot slot;
    const std::uint64_t ticket = slot.offer(list(1), 0);
    ASSERT_NE(ticket, 0u);
    slot.post_failed(ticket);
    EXPECT_TRUE(slot.take(ticket).empty());
    const std::uint64_t next = slot.offer(list(2), 0);
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, ticket);
}

TEST(LatestEventSlot, AMessageTakenBeforeItsPostWasReportedStillDeliversOnce) {
    LatestEventSlot slot;
    const std::uint64_t ticket = slot.offer(list(7, 4), 0);
    const std::vector<UiEvent> taken = slot.take(ticket);  // the UI thread was quicker
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].generation, 4u);
    slot.posted(ticket, 1);
    EXPECT_TRUE(slot.take(ticket).empty());
    EXPECT_NE(slot.offer(list(8), 1), 0u);  // nothing waits: a new message
}

TEST(LatestEventSlot, OnlyKindsThatReplaceStateWaitHere) {
    for (const UiEventKind kind : {UiEventKind::status, UiEventKind::registered, UiEventKind::operator_list,
                                   UiEventKind::reconnect_state}) {
        EXPECT_TRUE(LatestEventSlot::replaces_state(static_cast<std::uint32_t>(kind)));
    }
    // Each of these acts once or belongs to one session; none may be folded.
    for (const UiEventKind kind : {UiEventKind::session_started, UiEventKind::session_ended,
                                   UiEventKind::grades_result, UiEventKind::request_accepted,
                                   UiEventKind::request_ended, UiEventKind::chat211, UiEventKind::file_relay,
                                   UiEventKind::file_cancel_request, UiEventKind::direct_data}) {
        EXPECT_FALSE(LatestEventSlot::replaces_state(static_cast<std::uint32_t>(kind)));
    }
}

}  // namespace
