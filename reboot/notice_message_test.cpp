#include "reboot/notice_message.h"

#include <gtest/gtest.h>

namespace qor::host::reboot {
namespace {

constexpr std::string_view kRebootId = "0123456789abcdef0123456789abcdef";

TEST(NoticeMessage, OnlyAWholeMessageForThisReservationIsAccepted) {
    const NoticeMessage good = build_notice('C', kRebootId);
    EXPECT_EQ(good[0], 'C');
    EXPECT_EQ(good[33], 0);
    EXPECT_EQ(accepted_notice(good.data(), good.size(), kRebootId), 'C');
    struct Case {
        const char* why;
        std::size_t offset;
        std::uint8_t value;
        std::size_t received;
        std::string_view hold;
    } cases[] = {
        {"short", 0, 'C', 33, kRebootId},
        {"byte 33 not 0", 33, 1, 34, kRebootId},
        {"one character of the id", 32, 'e', 34, kRebootId},
        {"hold id of 31 characters", 0, 'C', 34, kRebootId.substr(1)},
    };
    for (const Case& c : cases) {
        NoticeMessage m = good;
        m[c.offset] = c.value;
        EXPECT_FALSE(accepted_notice(m.data(), c.received, c.hold)) << c.why;
    }
}

TEST(NoticeMessage, TheServiceAnswersByCommandClaimAndWindow) {
    struct Case {
        const char* why;
        char command;
        bool claimed_before;
        std::uint64_t now;
        NoticeOutcome expected;
    } cases[] = {
        {"claim inside the window", 'C', false, 1000, {1, true, 18, 1, 0, true, false}},
        {"claim at the window end", 'C', false, 1900, {0, false, 0, 0, 0, false, false}},
        {"claim before the window", 'C', false, 999, {0, false, 0, 0, 0, false, false}},
        {"second claim after the window", 'C', true, 5000, {1, true, 18, 1, 0, true, false}},
        {"window visible", 'G', false, 1000, {1, true, 15, 1, 2048, false, false}},
        {"stop before a claim", 'S', false, 1000, {1, true, 18, 3, 0, false, true}},
        {"stop after a claim", 'S', true, 5000, {1, true, 18, 1, 0, false, true}},
        {"unknown command", 'X', true, 1000, {0, false, 0, 0, 0, false, false}},
    };
    for (const Case& c : cases) {
        const NoticeOutcome o = answer_notice(c.command, c.claimed_before, c.now, 1000, 1900);
        EXPECT_EQ(o.reply, c.expected.reply) << c.why;
        EXPECT_EQ(o.record, c.expected.record) << c.why;
        EXPECT_EQ(o.stage, c.expected.stage) << c.why;
        EXPECT_EQ(o.result, c.expected.result) << c.why;
        EXPECT_EQ(o.detail, c.expected.detail) << c.why;
        EXPECT_EQ(o.claim, c.expected.claim) << c.why;
        EXPECT_EQ(o.stop, c.expected.stop) << c.why;
    }
}

}  // namespace
}  // namespace qor::host::reboot
