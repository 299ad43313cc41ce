#include "host/ui_event.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(UiEventAdmission, CountedSlotsStopAtTheLimit) {
    std::atomic<std::uint32_t> chat{0};
    for (std::uint32_t i = 0; i < max_queued_chat_events; ++i) EXPECT_TRUE(take_event_slot(chat, max_queued_chat_events));
    EXPECT_FALSE(take_event_slot(chat, max_queued_chat_events));  // the 17th
    EXPECT_EQ(chat.load(), max_queued_chat_events);
    give_back_event_slot(chat);
    EXPECT_TRUE(take_event_slot(chat, max_queued_chat_events));

    std::atomic<std::uint32_t> empty{0};
    give_back_event_slot(empty);
    EXPECT_EQ(empty.load(), 0u);
}

TEST(UiEventAdmission, ConcurrentTakersNeverPassTheLimit) {
    std::atomic<std::uint32_t> counter{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                if (take_event_slot(counter, max_queued_file_cancel_events)) taken.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), static_cast<int>(max_queued_file_cancel_events));
    EXPECT_EQ(counter.load(), max_queued_file_cancel_events);
}

TEST(UiEventAdmission, SinglePendingEvent) {
    std::atomic<bool> pending{false};
    EXPECT_TRUE(take_single_event(pending));
    EXPECT_FALSE(take_single_event(pending));
    pending = false;
    EXPECT_TRUE(take_single_event(pending));
}

TEST(UiEventAdmission, SessionSerialCheckedKinds) {
    std::vector<std::uint32_t> checked;
    for (std::uint32_t k = 0; k < 24; ++k) {
        if (is_session_serial_checked(k)) checked.push_back(k);
    }
    EXPECT_EQ(checked, (std::vector<std::uint32_t>{3, 6, 7, 14, 16, 17, 18, 19}));
}

}  // namespace
