#include "foundation/secret_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(SecretBytes, WipeStringZeroesTheWholeBuffer) {
    std::string text(100, 'k');
    text.resize(10);  // the old bytes stay in the buffer beyond the size
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    qor::wipe_string(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);  // no reallocation, the same memory was wiped
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

TEST(SecretBytes, HoldsCopiesAndMovesWithoutCopies) {
    qor::SecretBytes zeros(4);
    EXPECT_EQ(zeros.view(), std::string(4, '\0'));

    std::string secret = "device-secret";
    qor::SecretBytes held = qor::SecretBytes::take(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(held.view(), "device-secret");

    const unsigned char* data = held.data();
    qor::SecretBytes moved(std::move(held));
    EXPECT_EQ(moved.data(), data);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.data(), nullptr);

    qor::SecretBytes other("x", 1);
    other = std::move(moved);
    EXPECT_EQ(other.view(), "device-secret");
    other.reset();
    EXPECT_TRUE(other.empty());
    EXPECT_TRUE(qor::SecretBytes().view().empty());
}

TEST(SecretBytes, SecureWipeToleratesEmptyInput) {
    qor::secure_wipe(nullptr, 0);
    unsigned char bytes[3] = {1, 2, 3};
    qor::secure_wipe(bytes, 2);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 3);
}

}  // namespace
