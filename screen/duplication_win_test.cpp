#include "screen/duplication_win.h"

#include <gtest/gtest.h>

#include <thread>

#include "screen/duplication_testing.h"

namespace qor {
namespace {

TEST(ThreadDuplicator, ThreadExitDestroysIt) {
    auto script = std::make_shared<testing::DuplicationScript>();
    bool had_slot = false;
    std::thread worker([&] {
        auto* slot = thread_duplicator_slot();
        had_slot = slot != nullptr;
        if (slot) *slot = std::make_unique<Duplicator>(std::make_unique<testing::FakeDuplicationSource>(script));
    });
    worker.join();
    ASSERT_TRUE(had_slot);
    EXPECT_TRUE(script->destroyed);
}

TEST(ThreadDuplicator, DropAndEpochZero) {
    auto script = std::make_shared<testing::DuplicationScript>();
    auto* slot = thread_duplicator_slot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot, thread_duplicator_slot());
    *slot = std::make_unique<Duplicator>(std::make_unique<testing::FakeDuplicationSource>(script));
    drop_thread_duplicator();
    EXPECT_TRUE(script->destroyed);
    EXPECT_FALSE(*slot);
    EXPECT_FALSE(dxgi_capture({0, 0, 64, 64}, 0, 0));
    EXPECT_FALSE(*slot);  // epoch 0 never makes a duplicator
    EXPECT_EQ(verify_duplication({0, 0, 64, 64}, 0, 0, CapturedFrame{}), kVerifyNothing);
}

TEST(ThreadDuplicator, SystemLibrariesComeFromSystem32) {
    EXPECT_TRUE(load_system_library(L"dxgi.dll"));
    EXPECT_FALSE(load_system_library(L"vln-no-such-library.dll"));
    EXPECT_FALSE(load_system_library(L"..\\system32\\dxgi.dll.missing"));
}

}  // namespace
}  // namespace qor
