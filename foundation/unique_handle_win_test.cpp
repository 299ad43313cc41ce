#include "foundation/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

bool is_open(HANDLE handle) {
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != FALSE;
}

TEST(UniqueHandle, ClosesOnceAtScopeEndAndOnReset) {
    HANDLE raw = nullptr;
    {
        qor::UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        raw = event.get();
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    qor::UniqueKernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    raw = event.get();
    event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(is_open(raw));
    EXPECT_TRUE(is_open(event.get()));
}

TEST(UniqueHandle, MovesOwnershipAndReleases) {
    qor::UniqueKernelHandle first(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE raw = first.get();
    qor::UniqueKernelHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    qor::UniqueKernelHandle third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
    const HANDLE released = third.release();
    EXPECT_FALSE(third);
    EXPECT_TRUE(is_open(released));
    ::CloseHandle(released);
}

TEST(UniqueHandle, NullAndInvalidHandleValueAreEmpty) {
    // CreateFileW fails with INVALID_HANDLE_VALUE, most others with null.
    qor::UniqueKernelHandle file(::CreateFileW(L"Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                               0, nullptr));
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(file);
    file.reset();  // must not try to close INVALID_HANDLE_VALUE
    EXPECT_FALSE(qor::UniqueKernelHandle());
}

TEST(UniqueHandle, OutParameterOwners) {
    qor::UniqueKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
    qor::UniqueAlgorithm algorithm;
    ASSERT_TRUE(BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
    EXPECT_TRUE(algorithm);
    qor::UniqueDc dc(::CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    qor::UniqueBitmap bitmap(::CreateCompatibleBitmap(dc.get(), 4, 4));
    ASSERT_TRUE(bitmap);
    qor::SelectedObject selected(dc.get(), bitmap.get());
    EXPECT_TRUE(selected.ok());
}

}  // namespace
