#include "host/session_binding.h"

#include <gtest/gtest.h>

#include "reboot/reservation.h"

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

TEST(SessionBinding, MatchesOnlyTheCustomersBoundSessionOfTheSnapshot) {
    namespace reboot = qor::host::reboot;
    const auto bound_binding = [](bool customer) {
        SessionBinding b;
        b.begin_request("op", customer);
        b.bind_request("op", "r1");
        b.bind_session("op", "r1", "s1");
        b.confirm_session("s1", "r1");
        return b;
    };
    reboot::Snapshot snapshot;
    snapshot.registrationGeneration = 3;
    snapshot.sessionSerial = 9;
    snapshot.sessionId = "s1";
    snapshot.requestId = "r1";
    snapshot.operatorId = "op";
    snapshot.supportId = "123-456";
    snapshot.bound = snapshot.portable = snapshot.resumeReady = snapshot.desktopReady = true;
    const reboot::RebootIds ids{"0123456789abcdef0123456789abcdef", "s1", "op", "123-456"};
    ASSERT_TRUE(bound_binding(true).matches_snapshot(snapshot, ids));

    struct Case {
        const char* why;
        void (*spoil)(SessionBinding&, reboot::Snapshot&, reboot::RebootIds&);
    } cases[] = {
        {"operator's own request", [](SessionBinding& b, reboot::Snapshot&, reboot::RebootIds&) { b.customer_request = false; }},
        {"not yet bound", [](SessionBinding& b, reboot::Snapshot&, reboot::RebootIds&) { b.bound = false; }},
        {"cleared", [](SessionBinding& b, reboot::Snapshot&, reboot::RebootIds&) { b.clear(); }},
        {"serial 0", [](SessionBinding&, reboot::Snapshot& s, reboot::RebootIds&) { s.sessionSerial = 0; }},
        {"other request", [](SessionBinding&, reboot::Snapshot& s, reboot::RebootIds&) { s.requestId = "r2"; }},
        {"other session", [](SessionBinding&, reboot::Snapshot& s, reboot::RebootIds& i) { s.sessionId = i.sessionId = "s2"; }},
        {"other operator", [](SessionBinding&, reboot::Snapshot& s, reboot::RebootIds& i) { s.operatorId = i.operatorId = "op2"; }},
        {"request for another session", [](SessionBinding&, reboot::Snapshot&, reboot::RebootIds& i) { i.sessionId = "s2"; }},
        {"upper-case reboot id", [](SessionBinding&, reboot::Snapshot&, reboot::RebootIds& i) { i.rebootId = "0123456789ABCDEF0123456789abcdef"; }},
        {"snapshot not eligible", [](SessionBinding&, reboot::Snapshot& s, reboot::RebootIds&) { s.closing = true; }},
    };
    for (const Case& c : cases) {
        SessionBinding b = bound_binding(true);
        reboot::Snapshot s = snapshot;
        reboot::RebootIds i = ids;
        c.spoil(b, s, i);
        EXPECT_FALSE(b.matches_snapshot(s, i)) << c.why;
    }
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
