#include "ui/support_request.h"

#include <gtest/gtest.h>

namespace {

using qor::host::confirmation::Gate;

const RequestState kState{3, 7, 11, true};
const OperatorSelection kOperator{"op-1", "김민지", "minji", true};

TEST(SupportRequestGate, RefusesToArmWithoutARequestableState) {
    struct Case {
        const char* name;
        RequestState state;
        OperatorSelection selection;
    };
    const Case cases[] = {
            {"no registration", {0, 7, 11, true}, kOperator},
            {"cannot request", {3, 7, 11, false}, kOperator},
            {"not available", kState, {"op-1", "김민지", "minji", false}},
            {"no id", kState, {"", "김민지", "minji", true}},
            {"no name", kState, {"op-1", "", "minji", true}},
    };
    for (const Case& c : cases) {
        Gate gate;
        EXPECT_FALSE(gate.arm(c.state, c.selection)) << c.name;
        EXPECT_FALSE(gate.armed()) << c.name;
        EXPECT_EQ(gate.counter(), 0u) << c.name;
    }
    Gate gate;
    const auto prompt = gate.arm(kState, {"op-1", "김민지", "", true});
    ASSERT_TRUE(prompt);  // an empty username is fine
    EXPECT_FALSE(gate.arm(kState, kOperator));  // one at a time
    EXPECT_EQ(gate.counter(), 1u);
}

TEST(SupportRequestGate, GivesTheOperatorOnlyForAnUnchangedAcceptedTicket) {
    struct Case {
        const char* name;
        RequestState now;
        OperatorSelection operator_now;
        bool accepted;
        bool confirmed;
    };
    const Case cases[] = {
            {"unchanged and accepted", kState, kOperator, true, true},
            {"cancelled", kState, kOperator, false, false},
            {"re-registered", {4, 7, 11, true}, kOperator, true, false},
            {"session serial moved", {3, 8, 11, true}, kOperator, true, false},
            {"list version moved", {3, 7, 12, true}, kOperator, true, false},
            {"connection unusable", {3, 7, 11, false}, kOperator, true, false},
            {"name changed", kState, {"op-1", "김민지2", "minji", true}, true, false},
            {"username changed", kState, {"op-1", "김민지", "mj", true}, true, false},
            {"became busy", kState, {"op-1", "김민지", "minji", false}, true, false},
            {"left the page", kState, OperatorSelection{}, true, false},
    };
    for (const Case& c : cases) {
        Gate gate;
        const auto prompt = gate.arm(kState, kOperator);
        ASSERT_TRUE(prompt) << c.name;
        EXPECT_TRUE(gate.armed());
        const auto confirmed = gate.take(prompt->ticket, c.now, c.operator_now, c.accepted);
        EXPECT_EQ(confirmed.has_value(), c.confirmed) << c.name;
        if (confirmed) {
            EXPECT_EQ(*confirmed, kOperator);
        }
        EXPECT_FALSE(gate.armed()) << c.name;  // disarmed whatever the answer
    }
}

TEST(SupportRequestGate, IgnoresAForeignTicketAndNeverReusesOne) {
    Gate gate;
    const auto first = gate.arm(kState, kOperator);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ticket, 1u);
    EXPECT_FALSE(gate.take(first->ticket + 1, kState, kOperator, true));
    EXPECT_TRUE(gate.armed());
    EXPECT_TRUE(gate.take(first->ticket, kState, kOperator, true));
    EXPECT_FALSE(gate.take(first->ticket, kState, kOperator, true));  // already taken
    const auto second = gate.arm(kState, kOperator);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ticket, 2u);
}

TEST(SupportRequest, BuildsTheMessagesAndTheQuestion) {
    EXPECT_EQ(build_host_request("op-1").dump(), R"({"consent":true,"operatorId":"op-1","type":"host.request"})");
    EXPECT_EQ(build_operator_list_request().dump(), R"({"type":"host.operators.list"})");
    const std::wstring text = support_request_prompt_text(L"김민지");
    ASSERT_EQ(text.size(), 3u + 146u);
    EXPECT_EQ(text.substr(0, 20), L"김민지 상담원에게 지원을 요청할까요?");
    EXPECT_EQ(text.substr(text.size() - 6), L"가능합니다.");
}

}  // namespace
