#include "uac/sas_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::uac {
namespace {

TEST(SasPolicy, FirstMatchWins) {
    const struct {
        bool present;
        std::uint32_t open, query, type, bytes, value;
        bool ready;
        std::uint32_t error;
        std::string status;
    } cases[] = {
        {false, 0, 0, 4, 4, 1, false, 50, "unsupported"},
        {true, 2, 0, 4, 4, 1, false, 2, "policy_unconfigured"},
        {true, 5, 0, 4, 4, 1, false, 5, "policy_unreadable"},
        {true, 0, 2, 0, 0, 0, false, 1260, "policy_unconfigured"},
        {true, 0, 234, 4, 8, 1, false, 234, "policy_unreadable"},  // longer than 4 bytes
        {true, 0, 0, 4, 4, 1, true, 0, "ready"},
        {true, 0, 0, 4, 4, 3, true, 0, "ready"},
        {true, 0, 0, 4, 4, 2, false, 1260, "policy_denied"},
        {true, 0, 0, 4, 4, 0, false, 1260, "policy_denied"},
        {true, 0, 0, 1, 4, 1, false, 1260, "policy_denied"},  // REG_SZ "1"
        {true, 0, 0, 4, 2, 1, false, 1260, "policy_denied"},
    };
    for (const auto& c : cases) {
        const SasPolicy policy = sas_policy_from(c.present, c.open, c.query, c.type, c.bytes, c.value);
        EXPECT_EQ(policy.ready, c.ready) << c.status;
        EXPECT_EQ(policy.win32Error, c.error) << c.status;
        EXPECT_EQ(std::string(policy.status), c.status);
    }
}

TEST(SasPolicy, ReplyShape) {
    EXPECT_EQ(secure_attention_reply(false, true, "busy", 170).dump(),
              R"({"desktop":"normal","ok":false,"reason":"worker_failed","secureAttention230":{"available":true,"status":"busy"},"win32Error":170})");
    EXPECT_EQ(secure_attention_reply(true, true, "submitted", 0).dump(),
              R"({"desktop":"normal","ok":true,"reason":"ok","secureAttention230":{"available":true,"status":"submitted"},"win32Error":0})");
}

}  // namespace
}  // namespace qor::uac
