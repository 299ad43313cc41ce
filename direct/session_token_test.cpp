// The session token rule shared by the direct peer and the recovery.
#include "direct/session_token.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SessionToken, LengthAndCharacters) {
    const struct {
        std::string token;
        bool accepted;
    } cases[] = {
        {"a", true},
        {std::string(128, 'Z'), true},
        {"AZaz09+/_-", true},
        {"", false},
        {std::string(129, 'a'), false},
        {"ab cd", false},
        {"abc=", false},
        {"ab.cd", false},
        {std::string("ab\0cd", 5), false},
        {"\xed\x95\x9c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(qor::direct::is_session_token(c.token), c.accepted) << c.token;
}

}  // namespace
