// The broker service's stop event between its owner and the control handler:
// a handler that sets it while the owner unpublishes and closes it never
// reaches a closed handle.
#include "uac/published_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/unique_handle.h"

namespace qor::uac {
namespace {

TEST(PublishedEvent, SetsOnlyWhilePublished) {
    PublishedEvent slot;
    EXPECT_FALSE(slot.set());
    const UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    slot.publish(event.get());
    EXPECT_TRUE(slot.set());
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    ResetEvent(event.get());
    slot.unpublish();
    EXPECT_FALSE(slot.set());
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(PublishedEvent, AHandlerSettingItWhileTheOwnerClosesItNeverUsesAClosedHandle) {
    PublishedEvent slot;
    std::atomic<bool> done{false};
    std::atomic<int> invalid{0};
    std::thread handler([&] {
        while (!done) {
            SetLastError(0);
            if (!slot.set() && GetLastError() == ERROR_INVALID_HANDLE) ++invalid;
        }
    });
    // The owner's life of a service, many times over: create, publish,
    // unpublish, close.
    for (int round = 0; round < 3000; ++round) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        slot.publish(event);
        slot.unpublish();
        CloseHandle(event);
    }
    done = true;
    handler.join();
    EXPECT_EQ(invalid, 0);
}

}  // namespace
}  // namespace qor::uac
