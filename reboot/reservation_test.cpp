#include "reboot/reservation.h"

#include <gtest/gtest.h>

#include <limits>

namespace qor::host::reboot {
namespace {

constexpr const char* kRebootId = "0123456789abcdef0123456789abcdef";

Snapshot eligible_snapshot() {
    Snapshot s;
    s.registrationGeneration = 3;
    s.sessionSerial = 7;
    s.sessionId = "session-1";
    s.requestId = "request-1";
    s.operatorId = "operator-1";
    s.supportId = "123-456";
    s.bound = s.portable = s.resumeReady = s.desktopReady = true;
    return s;
}

RebootIds request_ids() { return {kRebootId, "session-1", "operator-1", "123-456"}; }

TEST(Reservation, ArmsOnlyAnEligibleSessionThatTheRequestNames) {
    struct Case {
        const char* why;
        void (*spoil)(Snapshot&, RebootIds&);
        bool armed;
    } cases[] = {
        {"as built", [](Snapshot&, RebootIds&) {}, true},
        {"not registered", [](Snapshot& s, RebootIds&) { s.registrationGeneration = 0; }, false},
        {"no session serial", [](Snapshot& s, RebootIds&) { s.sessionSerial = 0; }, false},
        {"not bound", [](Snapshot& s, RebootIds&) { s.bound = false; }, false},
        {"installed host", [](Snapshot& s, RebootIds&) { s.portable = false; }, false},
        {"resume not offered", [](Snapshot& s, RebootIds&) { s.resumeReady = false; }, false},
        {"secure desktop or local dialog", [](Snapshot& s, RebootIds&) { s.desktopReady = false; }, false},
        {"closing", [](Snapshot& s, RebootIds&) { s.closing = true; }, false},
        {"upper-case reboot id", [](Snapshot&, RebootIds& i) { i.rebootId[0] = 'A'; i.rebootId[10] = 'A'; }, false},
        {"short reboot id", [](Snapshot&, RebootIds& i) { i.rebootId.pop_back(); }, false},
        {"another session", [](Snapshot&, RebootIds& i) { i.sessionId = "session-2"; }, false},
        {"another operator", [](Snapshot&, RebootIds& i) { i.operatorId = "operator-2"; }, false},
        {"another PC number", [](Snapshot&, RebootIds& i) { i.supportId = "123-457"; }, false},
        {"PC number shape", [](Snapshot& s, RebootIds& i) { s.supportId = i.supportId = "123456"; }, false},
        {"space in the session id", [](Snapshot& s, RebootIds& i) { s.sessionId = i.sessionId = "a b"; }, false},
        {"request id of 129 bytes", [](Snapshot& s, RebootIds&) { s.requestId.assign(129, 'r'); }, false},
        {"request id of 128 bytes", [](Snapshot& s, RebootIds&) { s.requestId.assign(128, 'r'); }, true},
        {"empty operator", [](Snapshot& s, RebootIds& i) { s.operatorId = i.operatorId = ""; }, false},
    };
    for (const Case& c : cases) {
        Snapshot s = eligible_snapshot();
        RebootIds ids = request_ids();
        c.spoil(s, ids);
        Reservation r;
        EXPECT_EQ(r.arm(s, ids, 1000), c.armed) << c.why;
        if (c.armed) {
            EXPECT_EQ(r.state, ReservationState::requested);
            EXPECT_EQ(r.windowStart, 1000u);
            EXPECT_EQ(r.windowEnd, 1060u);
        } else {
            EXPECT_EQ(r.state, ReservationState::idle) << c.why;
        }
    }
}

TEST(Reservation, ANewRequestArmsOnlyOutsideTheActiveStates) {
    for (std::uint32_t state = 0; state <= 9; ++state) {
        Reservation r;
        r.state = static_cast<ReservationState>(state);
        r.ids.rebootId = "running";
        const bool active = state >= 1 && state <= 6;
        EXPECT_EQ(r.in_progress(), active) << state;
        EXPECT_EQ(r.arm(eligible_snapshot(), request_ids(), 1000), !active) << state;
        EXPECT_EQ(r.ids.rebootId == "running", active) << "a running reservation keeps its ids, state " << state;
    }
    Reservation late;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(late.arm(eligible_snapshot(), request_ids(), max - 60));
    EXPECT_TRUE(late.arm(eligible_snapshot(), request_ids(), max - 61));
    EXPECT_EQ(late.windowEnd, max - 1);
}

TEST(Reservation, SameSessionAndSameSnapshotCompareTheRegistrationAndAllFourNames) {
    const Snapshot a = eligible_snapshot();
    EXPECT_TRUE(a.same_session(a));
    ConsentRecord consent{a, request_ids(), 100, 5000};
    EXPECT_TRUE(consent.same_snapshot(a));
    void (*changes[])(Snapshot&) = {
        [](Snapshot& s) { s.registrationGeneration = 4; }, [](Snapshot& s) { s.sessionSerial = 8; },
        [](Snapshot& s) { s.sessionId = "x"; },            [](Snapshot& s) { s.requestId = "x"; },
        [](Snapshot& s) { s.operatorId = "x"; },           [](Snapshot& s) { s.supportId = "999-999"; },
    };
    for (auto change : changes) {
        Snapshot b = a;
        change(b);
        EXPECT_FALSE(a.same_session(b));
        EXPECT_FALSE(consent.same_snapshot(b));
    }
    Snapshot closing = a;
    closing.closing = true;
    EXPECT_FALSE(a.same_session(closing)) << "the fresh picture must still be eligible";
    EXPECT_TRUE(consent.same_snapshot(closing)) << "the consent only names the session";
    ConsentRecord unregistered{Snapshot{}, request_ids(), 100, 5000};
    EXPECT_FALSE(unregistered.same_snapshot(Snapshot{}));
}

TEST(Reservation, AGrantIsAcceptedOnlyWithWellFormedIdsInsideItsWindow) {
    struct Case {
        const char* why;
        RebootIds ids;
        std::uint64_t notBefore, notAfter, now;
        bool accepted;
    } cases[] = {
        {"as issued", request_ids(), 1000, 1900, 1000, true},
        {"last second", request_ids(), 1000, 1900, 1899, true},
        {"window over", request_ids(), 1000, 1900, 1900, false},
        {"not yet", request_ids(), 1000, 1900, 999, false},
        {"window of 901 s", request_ids(), 1000, 1901, 1000, false},
        {"empty window", request_ids(), 1000, 1000, 1000, false},
        {"upper-case reboot id", {"0123456789ABCDEF0123456789abcdef", "s", "o", "123-456"}, 1000, 1900, 1000, false},
        {"bad PC number", {kRebootId, "s", "o", "1234-56"}, 1000, 1900, 1000, false},
        {"control byte in session", {kRebootId, "s\t", "o", "123-456"}, 1000, 1900, 1000, false},
    };
    for (const Case& c : cases) {
        Reservation r;
        EXPECT_EQ(r.accept_grant(c.ids, c.notBefore, c.notAfter, c.now), c.accepted) << c.why;
        EXPECT_EQ(r.state, c.accepted ? ReservationState::committed : ReservationState::idle) << c.why;
    }
    Reservation busy;
    busy.state = ReservationState::request_registered;
    EXPECT_FALSE(busy.accept_grant(request_ids(), 1000, 1900, 1000));
}

TEST(Reservation, AResumedSessionStepsThroughRegistrationAndRequestOnlyForItsOwnIds) {
    Reservation r;
    ASSERT_TRUE(r.accept_grant(request_ids(), 1000, 1900, 1000));
    RebootIds other = request_ids();
    other.supportId = "654-321";
    EXPECT_FALSE(r.confirm_request(request_ids())) << "a session before the request";
    EXPECT_FALSE(r.confirm_registration(other, 1001));
    EXPECT_FALSE(r.confirm_registration(request_ids(), 1900)) << "after the window";
    EXPECT_TRUE(r.confirm_registration(request_ids(), 1899));
    EXPECT_EQ(r.state, ReservationState::request_registered);
    EXPECT_FALSE(r.confirm_registration(request_ids(), 1001)) << "once only";
    RebootIds moved = request_ids();
    moved.operatorId = "operator-2";
    EXPECT_FALSE(r.confirm_request(moved));
    EXPECT_TRUE(r.confirm_request(other)) << "the session start carries no PC number";
    EXPECT_EQ(r.state, ReservationState::request_confirmed);
    EXPECT_FALSE(r.in_progress());
}

TEST(Reservation, ReadsTheIdsOfAMessageAsStringsOnly) {
    const qor::Json message{{"rebootId", kRebootId}, {"sessionId", 5}, {"operatorId", "op"}};
    const RebootIds ids = reboot_ids_of(message);
    EXPECT_EQ(ids.rebootId, kRebootId);
    EXPECT_EQ(ids.sessionId, "");
    EXPECT_EQ(ids.operatorId, "op");
    EXPECT_EQ(ids.supportId, "");
}

qor::Json prepared(qor::Json remaining, qor::Json expires = qor::Json()) {
    qor::Json m{{"type", "reboot.prepared"}, {"remainingSeconds", std::move(remaining)}};
    if (!expires.is_null()) m["expiresAt"] = std::move(expires);
    return m;
}

TEST(RemainingWindow, FirstFailingRuleGivesTheCode) {
    const ConsentTimes consent{1'700'000'000, 50'000};
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* why;
        qor::Json message;
        ConsentTimes consent;
        std::uint64_t nowUnix, nowTick;
        WindowResult expected;
    } cases[] = {
        {"not an object", qor::Json("x"), consent, 1'700'000'001, 51'000, {0, 1}},
        {"missing", qor::Json{{"type", "reboot.prepared"}}, consent, 1'700'000'001, 51'000, {0, 2}},
        {"zero", prepared(0), consent, 1'700'000'001, 51'000, {0, 2}},
        {"901", prepared(901), consent, 1'700'000'001, 51'000, {0, 2}},
        {"fraction", prepared(1.5), consent, 1'700'000'001, 51'000, {0, 2}},
        {"string", prepared("900"), consent, 1'700'000'001, 51'000, {0, 2}},
        {"expiresAt equal", prepared(300, 300), consent, 1'700'000'001, 51'000, {0, 3}},
        {"expiresAt string", prepared(300, "2000000000"), consent, 1'700'000'001, 51'000, {0, 3}},
        {"expiresAt above 2^53-1", prepared(300, 9007199254740992.0), consent, 1'700'000'001, 51'000, {0, 3}},
        {"no expiresAt", prepared(300), consent, 1'700'000'001, 51'000, {1'700'000'300, 0}},
        {"no consent time", prepared(300), {0, 50'000}, 1'700'000'001, 51'000, {0, 4}},
        {"no clock", prepared(300), consent, 0, 51'000, {0, 5}},
        {"tick before consent", prepared(300), consent, 1'700'000'001, 49'999, {0, 5}},
        {"60 s after consent", prepared(300), consent, 1'700'000'060, 110'000, {0, 6}},
        {"consent end overflows", prepared(300), {max - 100, 50'000}, 1'700'000'001, 51'000, {0, 8}},
        {"window used up", prepared(2), consent, 1'700'000'002, 52'000, {0, 7}},
        {"under a second left", prepared(2), consent, 1'700'000'001, 51'001, {0, 7}},
        {"wall clock moved back past the end", prepared(5), {100, 50'000}, 1'700'000'000, 51'000, {0, 7}},
        {"900 s, 2.5 s after consent", prepared(900, 2'000'000'000), consent, 1'700'000'003, 52'500,
         {1'700'000'900, 0}},
        {"clock set forward", prepared(900), consent, 1'700'000'500, 52'500, {1'700'000'900, 0}},
        {"clock set past the end", prepared(900), consent, 1'700'005'000, 52'500, {0, 7}},
        {"clock set back", prepared(900), consent, 1'699'990'000, 52'500, {1'699'990'897, 0}},
    };
    for (const Case& c : cases) {
        const WindowResult r = parse_remaining_window(c.message, c.consent, c.nowUnix, c.nowTick);
        EXPECT_EQ(r.code, c.expected.code) << c.why;
        EXPECT_EQ(r.windowEnd, c.expected.windowEnd) << c.why;
    }
}

TEST(RemainingWindow, NowPlusTheSecondsLeftMustNotOverflow) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const WindowResult r = parse_remaining_window(prepared(900), {1000, 0}, max - 10, 1000);
    EXPECT_EQ(r.code, 8);
    EXPECT_EQ(r.windowEnd, 0u);
}

}  // namespace
}  // namespace qor::host::reboot
