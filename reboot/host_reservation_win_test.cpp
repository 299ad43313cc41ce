// The host's reboot reservation driven through its UI-thread handler with
// the built-in test clock and send and prepare hooks: which server messages
// move it, what it answers, and what a cancel sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_app.h"

namespace {

namespace reboot = qor::host::reboot;
using reboot::ReservationState;

constexpr const char* kRebootId = "0123456789abcdef0123456789abcdef";
const std::string kToken(64, 'a');
const std::string kDeviceId(64, 'd');
const std::string kDeviceSecret(64, 'e');

class HostReservation : public ::testing::Test {
protected:
    HostApp app{nullptr, std::nullopt, nullptr};
    std::vector<qor::Json> sent;
    std::vector<reboot::Grant> prepared_grants;
    bool prepare_succeeds = true;
    std::uint64_t generation = 0;

    void SetUp() override {
        app.self_test = true;
        app.reboot215_test = true;
        app.fake_unix_seconds = 1'700'000'000;
        app.fake_tick_ms = 5'000'000;
        app.reboot_send_hook = [this](const qor::Json& m) {
            sent.push_back(m);
            return true;
        };
        app.reboot_prepare_hook = [this](reboot::Grant& grant, std::string&) {
            prepared_grants.push_back(grant);
            return prepare_succeeds;
        };
        generation = app.connection_gate.begin_generation();
        app.connection_gate.mark_registered(generation);
        app.registered = true;
        app.pc_number = "123-456";
        app.registration_generation = generation;
        app.registered_device_id = kDeviceId;
        app.registered_device_secret = kDeviceSecret;
        app.binding.operatorId = "operator-1";
        app.binding.requestId = "request-1";
        app.binding.sessionId = "session-1";
        app.binding.bound = true;
        app.binding.customer_request = true;
        app.session_live = true;
        app.session_serial = 5;
        app.server_resume_accepted = true;
        app.session_resume_offered = true;
    }

    qor::Json requested() const {
        return {{"type", "reboot.requested"}, {"rebootId", kRebootId},   {"sessionId", "session-1"},
                {"operatorId", "operator-1"}, {"supportId", "123-456"}, {"operatorName", "김상담"}};
    }
    qor::Json prepared(qor::Json remaining = 900) const {
        return {{"type", "reboot.prepared"}, {"rebootId", kRebootId},   {"sessionId", "session-1"},
                {"operatorId", "operator-1"},  {"supportId", "123-456"}, {"resumeToken", kToken},
                {"remainingSeconds", std::move(remaining)}};
    }
    qor::Json committed() const {
        return {{"type", "reboot.committed"}, {"rebootId", kRebootId}, {"sessionId", "session-1"}};
    }
    ReservationState state() {
        std::lock_guard lock(app.reboot_mutex);
        return app.reservation.state;
    }
    std::vector<std::string> sent_types() const {
        std::vector<std::string> types;
        for (const qor::Json& m : sent) types.push_back(m.get("type").string_or(""));
        return types;
    }
    void event(const qor::Json& message) { app.on_reboot_event(message, generation); }
    void advance(std::uint64_t ms) {
        app.fake_tick_ms += ms;
        app.fake_unix_seconds += ms / 1000;
    }
};

TEST_F(HostReservation, RequestPrepareAndCommitFollowTheConsent) {
    event(requested());
    ASSERT_EQ(sent_types(), std::vector<std::string>{"reboot.prepare"});
    EXPECT_EQ(sent[0].get("rebootId").string_or(""), kRebootId);
    EXPECT_EQ(sent[0].get("sessionId").string_or(""), "session-1");
    EXPECT_EQ(state(), ReservationState::consented);
    EXPECT_TRUE(app.reboot_in_progress());
    EXPECT_TRUE(app.exit216_closing);

    advance(2500);
    qor::Json posted = prepared();  // as the posted event holds it
    event(posted);
    EXPECT_EQ(posted.get("resumeToken").string_or("?"), "")
        << "the event's copy of the server's message keeps no token";
    ASSERT_EQ(prepared_grants.size(), 1u);
    const reboot::Grant& grant = prepared_grants[0];
    EXPECT_EQ(grant.ids(), (reboot::RebootIds{kRebootId, "session-1", "operator-1", "123-456"}));
    EXPECT_EQ(grant.operatorName, "김상담");
    EXPECT_EQ(grant.resumeToken, kToken);
    EXPECT_EQ(grant.deviceId, kDeviceId);
    EXPECT_EQ(grant.deviceSecret, kDeviceSecret);
    EXPECT_EQ(grant.notAfter, app.fake_unix_seconds + 897) << "whole seconds left after 2.5 s";
    ASSERT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.commit"}));
    EXPECT_EQ(sent[1].get("resumeToken").string_or(""), kToken);
    EXPECT_EQ(state(), ReservationState::commit_sent);

    // The session ends for the restart: the reservation stays.
    event({{"type", "session.ended"}, {"reason", "request.rebooting"}, {"rebootId", kRebootId},
           {"sessionId", "session-1"}});
    EXPECT_EQ(state(), ReservationState::commit_sent);

    // A self-test never arms the service nor restarts: the commit ends in
    // the cancel that a refused restart gives, once.
    event(committed());
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.commit", "reboot.cancel"}));
    EXPECT_EQ(state(), ReservationState::cancelled);
    event(committed());
    EXPECT_EQ(sent.size(), 3u) << "a repeated commit is ignored";
    std::lock_guard lock(app.reboot_mutex);
    EXPECT_TRUE(app.resume_grant->resumeToken.empty()) << "the token is wiped on cancel";
}

TEST_F(HostReservation, RequestsThatTheSessionDoesNotCoverAreRejected) {
    struct Case {
        const char* why;
        void (*spoil)(HostApp&, qor::Json&);
    } cases[] = {
        {"operator-started session", [](HostApp& a, qor::Json&) { a.binding.customer_request = false; }},
        {"session not live", [](HostApp& a, qor::Json&) { a.session_live = false; }},
        {"local confirmation open", [](HostApp& a, qor::Json&) { a.local_confirmation = true; }},
        {"server did not offer resume", [](HostApp& a, qor::Json&) { a.server_resume_accepted = false; }},
        {"session without resume", [](HostApp& a, qor::Json&) { a.session_resume_offered = false; }},
        {"another session", [](HostApp&, qor::Json& m) { m["sessionId"] = "session-2"; }},
        {"another PC number", [](HostApp&, qor::Json& m) { m["supportId"] = "123-457"; }},
        {"upper-case reboot id", [](HostApp&, qor::Json& m) { m["rebootId"] = "0123456789ABCDEF0123456789abcdef"; }},
        {"resumed host", [](HostApp& a, qor::Json&) { a.resume_mode = true; }},
    };
    for (const Case& c : cases) {
        HostReservation::SetUp();
        sent.clear();
        qor::Json message = requested();
        c.spoil(app, message);
        event(message);
        EXPECT_EQ(sent_types(), std::vector<std::string>{"reboot.reject"}) << c.why;
        EXPECT_EQ(state(), ReservationState::idle) << c.why;
        app.resume_mode = false;
        app.session_live = true;
        app.local_confirmation = false;
        app.binding.customer_request = true;
    }
}

TEST_F(HostReservation, ASecondRequestLeavesTheRunningReservationAlone) {
    event(requested());
    qor::Json again = requested();
    again["rebootId"] = "ffffffffffffffffffffffffffffffff";
    event(again);
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.reject"}));
    std::lock_guard lock(app.reboot_mutex);
    EXPECT_EQ(app.reservation.ids.rebootId, kRebootId);
    EXPECT_EQ(app.reservation.state, ReservationState::consented);
}

TEST_F(HostReservation, ABadPreparedAnswerCancelsWithItsCode) {
    struct Case {
        const char* why;
        qor::Json message;
        std::uint64_t after_ms;
    } cases[] = {
        {"remainingSeconds 0", prepared(0), 1000},
        {"remainingSeconds 901", prepared(901), 1000},
        {"60 s after the consent", prepared(), 60000},
        {"upper-case token",
         [this] {
             qor::Json m = prepared();
             m["resumeToken"] = std::string(64, 'A');
             return m;
         }(),
         1000},
    };
    for (const Case& c : cases) {
        HostReservation::SetUp();
        sent.clear();
        prepared_grants.clear();
        {
            std::lock_guard lock(app.reboot_mutex);
            app.reservation = reboot::Reservation{};
        }
        event(requested());
        advance(c.after_ms);
        event(c.message);
        EXPECT_TRUE(prepared_grants.empty()) << c.why;
        EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.cancel"})) << c.why;
        EXPECT_EQ(state(), ReservationState::cancelled) << c.why;
    }
}

TEST_F(HostReservation, AFailedPreparationCancelsAndAPreparedAnswerForAnotherReservationIsIgnored) {
    event(requested());
    qor::Json other = prepared();
    other["operatorId"] = "operator-2";
    event(other);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(state(), ReservationState::consented);
    prepare_succeeds = false;
    event(prepared());
    EXPECT_EQ(prepared_grants.size(), 1u);
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.cancel"}));
}

TEST_F(HostReservation, CancellingTwiceSendsOneCancel) {
    event(requested());
    app.cancel_reboot(true, true);
    app.cancel_reboot(true, true);
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.cancel"}));
    EXPECT_FALSE(app.reboot_in_progress());
}

TEST_F(HostReservation, StatusEndsOnlyThisReservation) {
    event(requested());
    event({{"type", "reboot.status"}, {"rebootId", "ffffffffffffffffffffffffffffffff"}, {"phase", "failed"}});
    event({{"type", "reboot.status"}, {"rebootId", kRebootId}, {"phase", "waiting"}});
    event({{"type", "reboot.status"}, {"rebootId", kRebootId}, {"sessionId", "other"}, {"phase", "failed"}});
    EXPECT_EQ(state(), ReservationState::consented);
    event({{"type", "reboot.status"}, {"rebootId", kRebootId}, {"previousSessionId", "session-1"}, {"phase", "expired"}});
    EXPECT_EQ(state(), ReservationState::cancelled);
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.cancel"}));
}

TEST_F(HostReservation, ASessionEndThatIsNotTheRestartCancels) {
    event(requested());
    event({{"type", "session.ended"}, {"reason", "operator.closed"}, {"rebootId", kRebootId},
           {"sessionId", "session-1"}});
    EXPECT_EQ(state(), ReservationState::cancelled);
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"reboot.prepare", "reboot.cancel"}));
}

class ResumedHost : public ::testing::Test {
protected:
    static reboot::Grant grant() {
        reboot::Grant g;
        g.rebootId = kRebootId;
        g.sessionId = "session-1";
        g.operatorId = "operator-1";
        g.supportId = "123-456";
        g.resumeToken = kToken;
        g.deviceId = kDeviceId;
        g.deviceSecret = kDeviceSecret;
        g.notBefore = unix_seconds_now() - 10;
        g.notAfter = g.notBefore + 900;
        return g;
    }
    HostApp app{nullptr, grant(), nullptr};
};

TEST_F(ResumedHost, AClaimThatCouldNotBeSentIsTriedAgainOnTheNextRegistration) {
    EXPECT_EQ(app.reservation.state, ReservationState::committed);
    app.server_resume_accepted = true;
    const std::uint64_t generation = app.connection_gate.begin_generation();
    // No server connection: nothing can be sent, so the claim stays open.
    app.on_reboot_event({{"type", "local.reboot.claim"}, {"supportId", "123-456"}}, generation);
    EXPECT_FALSE(app.claim_sent.load());
    EXPECT_EQ(app.reservation.state, ReservationState::committed);
}

TEST_F(ResumedHost, CompletesOnlyAfterTheConfirmedRequestWithTheGrantsCredentials) {
    EXPECT_FALSE(app.complete_resume()) << "not yet confirmed";
    {
        std::lock_guard lock(app.reboot_mutex);
        ASSERT_TRUE(app.reservation.confirm_registration(app.resume_grant->ids(), unix_seconds_now()));
        ASSERT_TRUE(app.reservation.confirm_request(app.resume_grant->ids()));
    }
    EXPECT_FALSE(app.complete_resume()) << "the token is still there";
    qor::wipe_string(app.resume_grant->resumeToken);
    app.registered_device_id = std::string(64, 'f');
    app.registered_device_secret = kDeviceSecret;
    EXPECT_FALSE(app.complete_resume()) << "registered with other credentials";
    app.registered_device_id = kDeviceId;
    EXPECT_TRUE(app.complete_resume());
    EXPECT_TRUE(app.keep_resumed_credentials.load());
    EXPECT_FALSE(app.resume_mode.load());
}

TEST_F(ResumedHost, OnlyTheBooleanTrueMatchesTheGrant) {
    qor::Json m{{"rebootResume", true}, {"rebootId", kRebootId}, {"previousSessionId", "session-1"},
                {"operatorId", "operator-1"}};
    EXPECT_TRUE(app.registration_matches_grant(m));
    m["supportId"] = "123-457";
    EXPECT_FALSE(app.registration_matches_grant(m));
    m["supportId"] = "123-456";
    EXPECT_TRUE(app.registration_matches_grant(m));
    m["rebootResume"] = 1;
    EXPECT_FALSE(app.registration_matches_grant(m));
}

}  // namespace
