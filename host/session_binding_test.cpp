#include "host/session_binding.h"

#include <gtest/gtest.h>

namespace {

TEST(SessionBinding, StepsInOrder) {
    SessionBinding b;
    EXPECT_FALSE(b.bind_request("op", "r1"));
    EXPECT_FALSE(b.begin_request("", true));
    EXPECT_FALSE(b.begin_request(std::string(129, 'o'), true));
    ASSERT_TRUE(b.begin_request("op", true));
    EXPECT_FALSE(b.begin_request("op2", true));
    EXPECT_FALSE(b.bind_request("other", "r1"));
    EXPECT_FALSE(b.bind_request("op", std::string(129, 'r')));
    EXPECT_TRUE(b.requestId.empty());
    ASSERT_TRUE(b.bind_request("op", "r1"));
    EXPECT_FALSE(b.bind_session("op", "r2", "s1"));
    ASSERT_TRUE(b.bind_session("op", "r1", "s1"));
    EXPECT_FALSE(b.bind_session("op", "r1", "s2"));
    EXPECT_FALSE(b.confirm_session("s2", "r1"));
    EXPECT_TRUE(b.confirm_session("s1", "r1"));
    EXPECT_FALSE(b.confirm_session("s1", "r1"));

    EXPECT_TRUE(b.matches({"r1", "s1", 7}, 7));
    EXPECT_FALSE(b.matches({"r1", "s1", 6}, 7));
    EXPECT_FALSE(b.matches({"r1", "s2", 7}, 7));
    EXPECT_FALSE(b.clear_if("r1", "s2"));
    EXPECT_TRUE(b.clear_if("r1", "s1"));
    EXPECT_TRUE(b.operatorId.empty());
    EXPECT_FALSE(b.bound);
}

TEST(SessionBinding, ClearIfWithoutSessionTakesAnySession) {
    SessionBinding b;
    ASSERT_TRUE(b.begin_request("op", false));
    ASSERT_TRUE(b.bind_request("op", "r1"));
    EXPECT_TRUE(b.clear_if("r1", "whatever"));
}

TEST(ConnectionGate, GenerationLife) {
    ConnectionGate gate;
    EXPECT_FALSE(gate.is_current(0));
    const auto g = gate.begin_generation();
    EXPECT_EQ(g, 1u);
    EXPECT_TRUE(gate.is_current(g));
    EXPECT_FALSE(gate.accepts(g));
    EXPECT_FALSE(gate.mark_registered(g));
    EXPECT_TRUE(gate.record_register_sent(g, true));
    EXPECT_TRUE(gate.accepts(g));
    EXPECT_TRUE(gate.mark_registered(g));

    gate.end_generation(g - 1);  // an older generation changes nothing
    EXPECT_TRUE(gate.is_current(g));
    EXPECT_FALSE(gate.record_register_sent(g, false));
    EXPECT_FALSE(gate.is_current(g));
    EXPECT_FALSE(gate.mark_registered(g));

    const auto g2 = gate.begin_generation();
    EXPECT_EQ(g2, 2u);
    gate.request_early_reconnect();  // no wait runs
    EXPECT_FALSE(gate.early_reconnect_requested);
    gate.shut_down();
    EXPECT_FALSE(gate.is_current(g2));
    EXPECT_EQ(gate.begin_generation(), 0u);
    EXPECT_EQ(gate.generation, 2u);
}

TEST(ConnectionGate, BindsOnlyOnAnAcceptedGeneration) {
    ConnectionGate gate;
    SessionBinding b;
    ASSERT_TRUE(b.begin_request("op", true));
    const auto g = gate.begin_generation();
    EXPECT_FALSE(gate.bind_request(g, b, "op", "r1"));
    gate.record_register_sent(g, true);
    EXPECT_TRUE(gate.bind_request(g, b, "op", "r1"));
    EXPECT_TRUE(gate.bind_session(g, b, "op", "r1", "s1"));
    EXPECT_TRUE(gate.reset_registration_and_binding(g, b));
    EXPECT_TRUE(b.requestId.empty());
}

}  // namespace
