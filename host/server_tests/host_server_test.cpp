// The network worker, registration, keepalive, dispatcher and session road
// against the development support server on loopback (test CA trusted in
// this Wine prefix only). Each case starts a fresh HostApp; the server keeps
// running between cases, so each case configures what it needs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "files/temp_folder_testing_win.h"
#include "files/transfer_testing_win.h"
#include "foundation/json_checks.h"
#include "foundation/utilities.h"
#include "host/device_credentials.h"
#include "host/server_messages.h"
#include "host/server_tests/server_harness.h"

namespace {

using namespace host_server;
using qor::Json;

constexpr std::int64_t s = 1'000'000'000;

const std::wstring kStorageFailed =
    L"PC 등록 정보를 읽거나 저장하지 못했습니다. 기존 정보는 보존했습니다. 저장소를 확인한 뒤 다시 연결해 주세요.";
const std::wstring kAlreadyConnected = L"이미 연결된 Host가 있습니다. 기존 Host를 종료한 뒤 다시 연결을 눌러 주세요.";
const std::wstring kConnectionLost =
    L"서버 연결이 끊어졌습니다. 자동으로 다시 연결하고 있습니다. 복구 후 상담원을 다시 선택해 주세요.";
const std::wstring kCycleFailed = L"연결 작업을 복구하고 있습니다. 서버에 다시 연결한 뒤 상담원을 다시 선택해 주세요.";

class HostServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime_ = new qor::NetworkRuntime(); }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    void SetUp() override {
        control = std::make_unique<DevControl>();
        control->command(Json{{"type", "dev.session.config"},
                              {"autoAccept", false},
                              {"directTransport", false},
                              {"started", Json(Json::Members{})},
                              {"register", "normal"},
                              {"pings", "answer"}});
        control->command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
        start_seq = control->last_seq();
        violations_before_ = control->violations().as_array().size();
    }

    void TearDown() override {
        host.reset();
        // Nothing the hosts of this case sent broke the protocol's key sets.
        const Json violations = control->violations();
        EXPECT_EQ(violations.as_array().size(), violations_before_) << violations.dump();
    }

    // A host that registered, with its registration line at the server.
    Json start_registered() {
        host = std::make_unique<HostUnderTest>();
        host->start();
        const Json line = control->wait_line("host.register", start_seq);
        EXPECT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
        return line;
    }

    // Sends a request the way the customer's confirmed click does and waits
    // until its ticket reached the window.
    void request() {
        const std::size_t before = host->count(UiEventKind::request_accepted);
        const std::uint64_t after = control->last_seq();
        ASSERT_TRUE(host->request_operator(kOperatorId));
        control->wait_line("host.request", after);
        ASSERT_TRUE(host->pump_until([&] { return host->count(UiEventKind::request_accepted) > before; }));
    }

    // Request, accept and start a session; returns the session's ids.
    Json start_session() {
        request();
        const std::size_t before = host->count(UiEventKind::session_started);
        const std::uint64_t after = control->last_seq();
        const Json accepted = control->command(Json{{"type", "dev.session.accept"}});
        control->wait_line("session.accept", after);
        EXPECT_TRUE(host->pump_until([&] { return host->count(UiEventKind::session_started) > before; }));
        return accepted;
    }

    // A registered host in a session whose start carries recovery attempt 1;
    // the operator's side plays the recovery.
    void start_recovery_session() {
        const std::string nonce = "0123456789abcdef0123456789abcdef";
        control->command(
            Json{{"type", "dev.session.config"},
                 {"directTransport", true},
                 {"started", Json{{"directRetryVersion", 1}, {"directAttempt", 1}, {"directAttemptNonce", nonce}}}});
        control->command(Json{{"type", "dev.direct.config"}, {"enabled", true}});
        start_registered();
        start_session();
    }

    // The first relayed payload of this kind the host sent after seq, as
    // the server recorded the line; null when none came in time.
    Json wait_relayed(const std::string& kind, std::uint64_t after, int timeout_ms = 20000) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= end) return Json();
            const Json line = control->find_line("relay", after, static_cast<int>(end - now));
            if (line.is_null()) return line;
            if (line.get("message").get("payload").get("kind").string_or("") == kind) return line;
            after = static_cast<std::uint64_t>(line.get("seq").number_or(0));
        }
    }

    // The operator's side of the direct path ("retries", "attempt", ...).
    Json direct_state() { return control->command(Json{{"type", "dev.direct.state"}}).get("state"); }

    // The route is direct over the recovery's connected peer.
    bool recovery_direct() {
        const auto recovery = host->app.current_recovery();
        return host->app.route.load() == qor::direct::Path::direct && recovery &&
               host->app.current_peer() == recovery->connected_peer() && host->app.current_peer() != nullptr;
    }

    std::unique_ptr<DevControl> control;
    std::unique_ptr<HostUnderTest> host;
    std::uint64_t start_seq = 0;
    std::size_t violations_before_ = 0;

private:
    static qor::NetworkRuntime* runtime_;
};
qor::NetworkRuntime* HostServerTest::runtime_ = nullptr;

TEST_F(HostServerTest, FirstRegistrationCreatesTheCredentialsAndKeepsThem) {
    remove_credentials();
    const Json line = start_registered();
    const Json& reg = line.get("message");
    EXPECT_EQ(reg.get("rebootResume"), Json(0));
    EXPECT_EQ(reg.get("clientVersion").string_or(""), "2.3.9");

    // The id file holds exactly the id; the secret file only a protected
    // record whose value is the secret the server saw.
    const std::string id = read_file(std::wstring(device_id_file_name));
    EXPECT_TRUE(is_device_credential(id)) << id.size();
    EXPECT_EQ(reg.get("deviceId").string_or(""), id);
    const std::string record = read_file(std::wstring(device_secret_file_name));
    ASSERT_GT(record.size(), 12u);
    EXPECT_EQ(record.substr(0, 4), "VLNS");
    const std::string secret = unprotect_credential(record);
    ASSERT_TRUE(is_device_credential(secret));
    EXPECT_EQ(record.find(secret), std::string::npos);
    EXPECT_EQ(reg.get("deviceSecretSha256").string_or(""), qor::sha256_hex(secret));

    // The registration is shown and the operator list asked for.
    EXPECT_TRUE(host->pump_until([&] { return is_support_id(qor::utf16_to_utf8(host->pc_number_text())); }));
    EXPECT_FALSE(
        control->wait_line("host.operators.list", static_cast<std::uint64_t>(line.get("seq").number_or(0))).is_null());
    EXPECT_TRUE(host->pump_until([&] { return host->count(UiEventKind::operator_list) >= 2; }));

    // A second host process of this user reuses both files.
    host.reset();
    const std::uint64_t after = control->last_seq();
    host = std::make_unique<HostUnderTest>();
    host->start();
    const Json again = control->wait_line("host.register", after).get("message");
    EXPECT_EQ(again.get("deviceId").string_or(""), id);
    EXPECT_EQ(again.get("deviceSecretSha256").string_or(""), qor::sha256_hex(secret));
    EXPECT_EQ(read_file(std::wstring(device_secret_file_name)), record);
}

TEST_F(HostServerTest, PlainSecretOfAnEarlierBuildIsUsedAndProtected) {
    remove_credentials();
    // A device new to this server run, so the old secret is accepted.
    const std::string id = qor::random_string(64, "0123456789abcdef");
    const std::string plain = qor::random_string(64, "0123456789abcdef");
    write_file(std::wstring(device_id_file_name), id);
    write_file(std::wstring(device_secret_file_name), plain);
    const Json reg = start_registered().get("message");
    EXPECT_EQ(reg.get("deviceId").string_or(""), id);
    EXPECT_EQ(reg.get("deviceSecretSha256").string_or(""), qor::sha256_hex(plain));
    const std::string record = read_file(std::wstring(device_secret_file_name));
    EXPECT_EQ(record.substr(0, 4), "VLNS");
    EXPECT_EQ(unprotect_credential(record), plain);
    remove_credentials();
}

TEST_F(HostServerTest, UnreadableCredentialsWaitForTheUser) {
    remove_credentials();
    std::filesystem::create_directories(credential_folder() / device_id_file_name);
    host = std::make_unique<HostUnderTest>();
    host->start();
    ASSERT_TRUE(host->pump_until([&] { return host->status_text() == kStorageFailed; }));
    // No registration left the host, and the directory is still there.
    EXPECT_TRUE(control->find_line("host.register", start_seq, 500).is_null());
    EXPECT_TRUE(std::filesystem::is_directory(credential_folder() / device_id_file_name));
    ASSERT_TRUE(host->pump_until([&] { return host->app.connection_gate.is_waiting_reconnect(); }));
    EXPECT_TRUE(IsWindowEnabled(host->app.reconnect_button));
    // It stays there until the customer asks again; then it registers.
    host->pump_for(300);
    EXPECT_TRUE(host->app.connection_gate.is_waiting_reconnect());
    // The secret made meanwhile stays: the host keeps using it.
    std::filesystem::remove(credential_folder() / device_id_file_name);
    host->app.connection_gate.request_early_reconnect();
    EXPECT_FALSE(control->wait_line("host.register", start_seq).is_null());
    EXPECT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
    // The user's wait ended no sooner than 3 s after it began.
    bool floor_seen = false;
    for (const auto& w : host->clock.waits()) floor_seen |= w.deadline && *w.deadline - w.began == 3 * s;
    EXPECT_TRUE(floor_seen);
}

TEST_F(HostServerTest, ClosingServerMakesTheHostBackOffUntilItRegistersAgain) {
    control->command(Json{{"type", "dev.session.config"}, {"register", "close"}});
    host = std::make_unique<HostUnderTest>();
    host->start();
    // Six refused cycles: 3, 6, 12, 24, 30, 30 s of waiting.
    ASSERT_TRUE(host->pump_until([&] { return host->clock.waits().size() >= 6; }, 30000));
    control->command(Json{{"type", "dev.session.config"}, {"register", "normal"}});
    ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }, 30000));
    std::vector<std::int64_t> delays;
    for (const auto& w : host->clock.waits()) {
        if (w.deadline) delays.push_back((*w.deadline - w.began) / s);
    }
    ASSERT_GE(delays.size(), 6u);
    EXPECT_EQ(std::vector<std::int64_t>(delays.begin(), delays.begin() + 6),
              (std::vector<std::int64_t>{3, 6, 12, 24, 30, 30}));
    EXPECT_TRUE(host->saw(UiEventKind::session_ended, kConnectionLost));

    // An orderly TLS close records nothing; after an accepted registration
    // the next wait is the first step again.
    const std::size_t waits = host->clock.waits().size();
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.drop"}, {"mode", "tls"}});
    ASSERT_FALSE(control->wait_line("host.register", after).is_null());
    const auto all = host->clock.waits();
    ASSERT_GT(all.size(), waits);
    EXPECT_EQ(*all[waits].deadline - all[waits].began, 3 * s);
    EXPECT_EQ(host->last_failure(), "");

    // A TCP end without the TLS close is a receive failure.
    ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
    const std::uint64_t later = control->last_seq();
    control->command(Json{{"type", "dev.session.drop"}, {"mode", "tcp"}});
    ASSERT_FALSE(control->wait_line("host.register", later).is_null());
    EXPECT_EQ(host->last_failure(), "receive_failed");
}

TEST_F(HostServerTest, MalformedLineEndsTheCycle) {
    start_registered();
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.send"}, {"raw", "{\"type\":"}});
    ASSERT_TRUE(host->pump_until([&] { return host->saw(UiEventKind::session_ended, kCycleFailed); }));
    EXPECT_EQ(host->last_failure(), "worker_failed");
    EXPECT_FALSE(control->wait_line("host.register", after).is_null());
}

TEST_F(HostServerTest, RegistrationChecksThePcNumberAndTheOffer) {
    start_registered();
    struct Case {
        Json registered;
        bool closes;
        bool offered;
    };
    const auto reg = [](Json support, Json resume) {
        return Json{{"type", "host.registered"}, {"supportId", std::move(support)}, {"rebootResume", std::move(resume)}};
    };
    for (const Case& c : {Case{reg("1234-56", true), true, false}, Case{reg("12a-456", true), true, false},
                          Case{reg("123-456", "1"), false, false}, Case{reg("123-456", 1), false, true},
                          Case{reg("123-456", true), false, true}}) {
        ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
        const std::uint64_t generation = host->app.connection_generation.load();
        const std::uint64_t after = control->last_seq();
        const std::size_t seen = host->events.size();
        control->command(Json{{"type", "dev.session.send"}, {"message", c.registered}});
        if (c.closes) {
            EXPECT_FALSE(control->wait_line("host.register", after).is_null()) << c.registered.dump();
            EXPECT_NE(host->app.connection_generation.load(), generation);
        } else {
            // The operator list's limits are posted after this registration's
            // offer is read. The list the host asks for next may already have
            // taken their place in the waiting event, so any operator list
            // after the registration's own event will do.
            EXPECT_TRUE(host->pump_until([&] {
                bool registered = false;
                for (std::size_t i = seen; i < host->events.size(); ++i) {
                    const SeenEvent& e = host->events[i];
                    if (e.kind == static_cast<std::uint32_t>(UiEventKind::registered) && e.text == L"123-456") {
                        registered = true;
                    } else if (registered && e.kind == static_cast<std::uint32_t>(UiEventKind::operator_list)) {
                        return true;
                    }
                }
                return false;
            })) << c.registered.dump();
            EXPECT_EQ(host->pc_number_text(), L"123-456");
            EXPECT_EQ(host->app.server_resume_accepted.load(), c.offered) << c.registered.dump();
            EXPECT_EQ(host->app.connection_generation.load(), generation);
        }
    }
}

TEST_F(HostServerTest, WholeRoadFromRegistrationToTheEndOfSupport) {
    start_registered();
    {
        std::lock_guard lock(host->app.observed_status_mutex);
        host->app.observed_status = qor::update231::Status{2, 1, 0, 0, 0};
    }
    // The network worker sends the monitor list right after it posts the
    // session's start; the window's start of the session's transports
    // closes the route for a moment, and a list sent in that moment never
    // leaves. The window sees the start once the list reached the server.
    host->hold_events(true);
    const Json ids = start_session();
    const Json list = control->wait_line("relay", start_seq).get("message");
    host->hold_events(false);
    host->release_held();
    const std::string request_id = ids.get("requestId").string_or("");
    const std::string session_id = ids.get("sessionId").string_or("");

    // The ticket and the operator's name reached the window; the session
    // runs on the relay.
    bool ticket_seen = false;
    for (const SeenEvent& e : host->events) {
        if (e.kind != static_cast<std::uint32_t>(UiEventKind::request_accepted)) continue;
        ticket_seen = e.text.starts_with(L"R-") && e.detail == L"김민지";
    }
    EXPECT_TRUE(ticket_seen);
    EXPECT_TRUE(host->app.session_live.load());
    EXPECT_EQ(host->app.route.load(), qor::direct::Path::relay);
    {
        std::lock_guard lock(host->app.binding_mutex);
        EXPECT_TRUE(host->app.binding.bound);
        EXPECT_EQ(host->app.binding.requestId, request_id);
        EXPECT_EQ(host->app.binding.sessionId, session_id);
    }
    // No UDP key came with this session: the transport refused and the
    // session went on without it.
    EXPECT_EQ(host->app.installed_udp_transport(), nullptr);

    // The monitors and capabilities went to the operator over the relay.
    EXPECT_EQ(list.get("payload").get("kind").string_or(""), "monitor.list");
    EXPECT_FALSE(list.contains("sessionId"));
    EXPECT_EQ(list.get("payload").get("hostVersion230").string_or(""), "2.3.9");
    EXPECT_TRUE(list.get("payload").contains("hostUpdateStatus231"));

    // The operator's relayed control payloads reach the dispatcher.
    control->command(Json{{"type", "dev.session.relay"}, {"payload", Json{{"kind", "udp.ready"}}}});
    EXPECT_TRUE(host->pump_until([&] { return host->app.udp_ready.load(); }));
    // One for another session does not.
    host->app.udp_ready = false;
    control->command(Json{{"type", "dev.session.relay"}, {"sessionId", "other"}, {"payload", Json{{"kind", "udp.ready"}}}});
    host->pump_for(300);
    EXPECT_FALSE(host->app.udp_ready.load());

    // A second identical session.requested gets no answer; one for another
    // request is rejected.
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.send"},
                          {"message", Json{{"type", "session.requested"},
                                           {"sessionId", session_id},
                                           {"requestId", request_id},
                                           {"operatorId", kOperatorId}}}});
    control->command(Json{{"type", "dev.session.send"},
                          {"message", Json{{"type", "session.requested"},
                                           {"sessionId", "s2"},
                                           {"requestId", "r2"},
                                           {"operatorId", kOperatorId}}}});
    const Json reject = control->wait_line("session.reject", after).get("message");
    EXPECT_EQ(reject.get("requestId").string_or(""), "r2");
    EXPECT_TRUE(control->find_line("session.accept", after, 300).is_null());

    // The operator ends the session and the host is ready again.
    control->command(Json{{"type", "dev.session.end"}});
    ASSERT_TRUE(host->pump_until([&] { return !host->app.session_live.load() && host->saw(UiEventKind::session_ended); }));
    {
        std::lock_guard lock(host->app.binding_mutex);
        EXPECT_TRUE(host->app.binding.operatorId.empty());
    }
    EXPECT_TRUE(host->app.registered.load());
    EXPECT_TRUE(host->app.request_state().can_request);
}

// The network worker sends the monitor list right after it posts the
// session's start, and the window's start of the session's transports closes
// the route for a moment: a list sent in that moment never leaves, and on the
// relay no route change follows that would announce the monitors again. So
// once the window chose the relay, the list goes out once more: here the
// window makes its choice only after the worker's list left.
TEST_F(HostServerTest, TheMonitorsAreAnnouncedAgainOnceTheWindowChoseTheRelay) {
    start_registered();
    host->hold_events(true);
    start_session();
    const Json first = wait_relayed("monitor.list", start_seq);
    ASSERT_FALSE(first.is_null()) << "the network worker's list";
    host->hold_events(false);
    host->release_held();
    ASSERT_EQ(host->app.route.load(), qor::direct::Path::relay);
    const Json again = wait_relayed("monitor.list", static_cast<std::uint64_t>(first.get("seq").number_or(0)));
    ASSERT_FALSE(again.is_null()) << "no monitor list after the window chose the relay";
    EXPECT_EQ(again.get("message").get("payload").get("hostVersion230").string_or(""), "2.3.9");
}

TEST_F(HostServerTest, AnInstalledHostAnswersTheOperatorsRebootRequestWithARefusal) {
    start_registered();
    const Json ids = start_session();
    std::string pc_number;
    {
        std::lock_guard lock(host->app.registration_mutex);
        pc_number = host->app.pc_number;
    }
    const std::string reboot_id = "0123456789abcdef0123456789abcdef";
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.send"},
                          {"message", Json{{"type", "reboot.requested"},
                                           {"rebootId", reboot_id},
                                           {"sessionId", ids.get("sessionId")},
                                           {"operatorId", kOperatorId},
                                           {"supportId", pc_number},
                                           {"operatorName", "김민지"}}}});
    // The request reached the window's handler, which marks the hand-over
    // closing first whatever it then decides.
    ASSERT_TRUE(host->pump_until([&] { return host->app.exit216_closing; }));
    // Not a portable run: no reservation, and the operator is told so.
    const Json reject = control->wait_line("reboot.reject", after).get("message");
    EXPECT_EQ(reject.get("rebootId").string_or(""), reboot_id);
    EXPECT_EQ(reject.get("sessionId"), ids.get("sessionId"));
    EXPECT_TRUE(control->find_line("reboot.prepare", after, 300).is_null());
    EXPECT_FALSE(host->app.reboot_in_progress());
    EXPECT_TRUE(host->app.session_live.load()) << "the support session goes on";
}

TEST_F(HostServerTest, RefusalsAndServerErrorsEndThePendingRequest) {
    start_registered();
    struct Case {
        const char* command;
        const wchar_t* text;
    };
    for (const Case c : {Case{"dev.session.reject", L"상담원이 요청을 수락하지 않았습니다. 다시 선택해 요청할 수 있습니다."},
                         Case{"dev.session.expire", L"대기 시간이 만료되었습니다. 다시 요청해 주세요."},
                         Case{"dev.session.cancel", L"지원 요청이 취소되었습니다."}}) {
        request();
        control->command(Json{{"type", c.command}});
        EXPECT_TRUE(host->pump_until([&] { return host->status_text() == c.text; })) << c.command;
        std::lock_guard lock(host->app.binding_mutex);
        EXPECT_TRUE(host->app.binding.operatorId.empty());
    }

    // Any other server error ends the request and shows the server's text,
    // keeping a registered connection open.
    request();
    const std::uint64_t generation = host->app.connection_generation.load();
    control->command(Json{{"type", "dev.session.send"},
                          {"message", Json{{"type", "error"}, {"operation", "host.request"}, {"code", "BUSY"},
                                           {"message", "상담원이 바쁩니다"}}}});
    EXPECT_TRUE(host->pump_until([&] { return host->status_text() == L"서버 오류: 상담원이 바쁩니다"; }));
    EXPECT_TRUE(host->saw(UiEventKind::request_ended,
                          L"요청을 완료하지 못했습니다. 상담원을 새로고침하고 다시 요청해 주세요."));
    EXPECT_EQ(host->last_failure(), "request_failed");
    EXPECT_EQ(host->app.connection_generation.load(), generation);
    EXPECT_TRUE(host->app.request_state().can_request);
}

TEST_F(HostServerTest, CustomerCancelTellsTheServerAndRegistersAgain) {
    start_registered();
    // A pending request: only the request is cancelled.
    request();
    std::uint64_t after = control->last_seq();
    host->app.cancel_support();
    const Json cancel = control->wait_line("host.cancel", after);
    EXPECT_FALSE(cancel.is_null());
    EXPECT_TRUE(control->find_line("session.end", after, 200).is_null());
    EXPECT_FALSE(control->wait_line("host.register", after).is_null());
    ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));

    // A live session: session.end comes first, then host.cancel.
    start_session();
    after = control->last_seq();
    host->app.cancel_support();
    const Json end = control->wait_line("session.end", after);
    const Json cancel2 = control->wait_line("host.cancel", after);
    EXPECT_EQ(end.get("message").get("reason").string_or(""), "customer_cancelled");
    EXPECT_LT(end.get("seq").number_or(0), cancel2.get("seq").number_or(0));
    EXPECT_TRUE(host->pump_until([&] { return host->saw(UiEventKind::request_ended, L"지원 요청을 취소했습니다."); }));
    EXPECT_FALSE(
        control->wait_line("host.register", static_cast<std::uint64_t>(end.get("seq").number_or(0))).is_null());
}

// The server ends the request of a live session: the window leaves the
// session as for any ended request, whatever the session ran on, also when
// the session's own end follows (which then finds nothing to end) and when
// the window sees the session's start only after the request ended. The
// window the session minimized comes back: no later event of this
// connection would show it again.
TEST_F(HostServerTest, TheServerCancellingTheLiveRequestResetsTheWindow) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        bool direct_transport;
        Json started;
        bool session_end_follows;
        bool window_behind;
    } cases[] = {
        {"relay", false, Json(Json::Members{}), false, false},
        {"relay, session.ended follows", false, Json(Json::Members{}), true, false},
        {"relay, the window behind", false, Json(Json::Members{}), false, true},
        {"file relay", false, Json{{"fileRelayVersion", 1}, {"fileRelayBps", 262144}}, false, false},
        {"recovery", true, Json{{"directRetryVersion", 1}, {"directAttempt", 1}, {"directAttemptNonce", nonce}},
         true, false},
        {"plain direct", true, Json(Json::Members{}), false, false},
    };
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", true}});
    start_registered();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->command(
            Json{{"type", "dev.session.config"}, {"directTransport", c.direct_transport}, {"started", c.started}});
        ASSERT_TRUE(host->pump_until([&] { return host->app.request_state().can_request; }));
        host->hold_events(c.window_behind);
        const Json ids = start_session();
        if (!c.window_behind) {
            ASSERT_TRUE(host->pump_until([&] {
                return host->ticket_text().starts_with(L"R-") && IsWindowEnabled(host->app.end_support_button);
            }));
            ASSERT_TRUE(IsIconic(host->app.main_window)) << "the session's start minimizes the window";
        }
        const std::size_t ended = host->count(UiEventKind::request_ended);
        control->command(Json{{"type", "dev.session.cancel"}, {"requestId", ids.get("requestId")}});
        if (c.session_end_follows) {
            control->command(Json{{"type", "dev.session.send"},
                                  {"message", Json{{"type", "session.ended"},
                                                   {"sessionId", ids.get("sessionId")},
                                                   {"requestId", ids.get("requestId")}}}});
        }
        if (c.window_behind) {
            ASSERT_TRUE(host->pump_until([&] { return host->count(UiEventKind::request_ended) > ended; }));
            host->hold_events(false);
            host->release_held();
        }
        EXPECT_TRUE(host->pump_until([&] { return host->status_text() == L"지원 요청이 취소되었습니다."; }))
            << qor::utf16_to_utf8(host->status_text());
        EXPECT_EQ(host->ticket_text(), L"요청 전");
        EXPECT_FALSE(IsWindowEnabled(host->app.end_support_button));
        EXPECT_EQ(host->hint_text(), L"상담원 클릭 → 확인 → 지원 요청");
        EXPECT_FALSE(IsIconic(host->app.main_window));
        EXPECT_FALSE(host->app.session_live.load());
        EXPECT_EQ(host->app.route.load(), qor::direct::Path::closed);
        EXPECT_TRUE(host->app.request_state().can_request);
    }
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
}

TEST_F(HostServerTest, EventsOfAnEarlierConnectionAreDropped) {
    start_registered();
    // The request is accepted at the server, but the window has not seen
    // the event yet when the connection is lost and a new one registers.
    host->hold_events(true);
    request();
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.drop"}, {"mode", "tcp"}});
    ASSERT_FALSE(control->wait_line("host.register", after).is_null());
    ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
    host->hold_events(false);
    host->release_held();
    host->pump_for(200);
    // The old ticket never reached the window, and the binding is empty.
    EXPECT_NE(host->ticket_text(), L"R-0001");
    EXPECT_EQ(host->status_text().find(L"접수 완료"), std::wstring::npos);
    std::lock_guard lock(host->app.binding_mutex);
    EXPECT_TRUE(host->app.binding.operatorId.empty());
}

// The server's end of the session and its time-out end it alike: keys
// released, the screen worker and UDP stopped, the window ready for a new
// request.
TEST_F(HostServerTest, TheServersEndAndTimeOutEndTheSession) {
    control->command(Json{{"type", "dev.session.config"},
                          {"started", Json{{"udpToken", qor::base64_encode(std::string(16, 't'))},
                                           {"udpKey", qor::base64_encode(std::string(32, 'k'))}}}});
    start_registered();
    for (const char* kind : {"session.ended", "session.timeout"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(host->pump_until([&] { return host->app.request_state().can_request; }));
        std::uint64_t seq = control->last_seq();
        start_session();
        ASSERT_NE(host->app.installed_udp_transport(), nullptr);
        // The screen worker runs: it told the operator its capture state.
        for (;;) {
            const Json line = control->wait_line("relay", seq);
            seq = static_cast<std::uint64_t>(line.get("seq").number_or(0));
            if (line.get("message").get("payload").get("kind").string_or("") == "screen.capture.state") break;
        }
        // A key the operator holds down.
        host->app.key_state.inject(VK_F24, 0, false, false);
        ASSERT_TRUE(host->app.key_state.is_pressed(VK_F24));
        const std::size_t ended = host->count(UiEventKind::session_ended);
        control->command(Json{{"type", "dev.session.end"}, {"kind", kind}});
        ASSERT_TRUE(host->pump_until([&] { return host->count(UiEventKind::session_ended) > ended; }));
        EXPECT_FALSE(host->app.session_live.load());
        EXPECT_FALSE(host->app.screen_thread.joinable());
        EXPECT_EQ(host->app.installed_udp_transport(), nullptr);
        EXPECT_FALSE(host->app.key_state.is_pressed(VK_F24));
        EXPECT_EQ(host->app.route.load(), qor::direct::Path::closed);
        EXPECT_EQ(host->status_text(), L"원격지원이 종료되었습니다. 상담원을 다시 선택해 주세요.");
        EXPECT_TRUE(host->app.request_state().can_request);
    }
}

// Messages that arrive with a generation that is no longer the accepted
// registration (here the connection before a reconnect) are not acted on,
// whatever they say.
TEST_F(HostServerTest, MessagesOfAConnectionNoLongerRegisteredAreIgnored) {
    start_registered();
    const std::shared_ptr<qor::Connection> old_connection = host->app.server_connection();
    const std::uint64_t old_generation = host->app.connection_generation.load();
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.drop"}, {"mode", "tcp"}});
    ASSERT_FALSE(control->wait_line("host.register", after).is_null());
    ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
    ASSERT_NE(host->app.connection_generation.load(), old_generation);
    const Json ids = start_session();
    for (const Json& message :
         {Json{{"type", "session.timeout"}, {"sessionId", ids.get("sessionId")}, {"requestId", ids.get("requestId")}},
          Json{{"type", "request.cancelled"}, {"requestId", ids.get("requestId")}}, Json{{"type", "host.exit"}}}) {
        host->app.on_server_message(message, old_connection, old_generation);
        EXPECT_TRUE(host->app.session_live.load()) << message.dump();
        EXPECT_FALSE(host->app.shutting_down.load()) << message.dump();
    }
}

TEST_F(HostServerTest, LiveSessionLostShowsTheReconnectNotice) {
    start_registered();
    start_session();
    const std::uint64_t after = control->last_seq();
    control->command(Json{{"type", "dev.session.drop"}, {"mode", "tcp"}});
    ASSERT_FALSE(control->wait_line("host.register", after).is_null());
    ASSERT_TRUE(host->pump_until([&] {
        return host->status_text() == L"서버 연결 복구 완료 · 상담원을 다시 선택해 지원을 요청해 주세요.";
    }));
    EXPECT_FALSE(host->app.session_live.load());
    EXPECT_TRUE(host->saw(UiEventKind::session_ended, kConnectionLost));
}

TEST_F(HostServerTest, DirectPathErrorsOfTheBoundSessionFallBackToTheRelay) {
    start_registered();
    const Json ids = start_session();
    const std::string session_id = ids.get("sessionId").string_or("");
    const auto p2p_error = [&](const std::string& sid, const char* code) {
        control->command(Json{{"type", "dev.session.send"},
                              {"message", Json{{"type", "error"}, {"operation", "p2p"}, {"code", code},
                                               {"sessionId", sid}, {"message", "x"}}}});
    };
    const std::uint64_t generation = host->app.connection_generation.load();
    p2p_error("another-session", "P2P_TIMEOUT");
    p2p_error(session_id, "P2P_REJECTED");
    ASSERT_TRUE(host->pump_until([&] { return host->count(UiEventKind::direct_path) >= 1; }));
    host->pump_for(200);
    std::size_t matching = 0;
    for (const SeenEvent& e : host->events) {
        if (e.kind != static_cast<std::uint32_t>(UiEventKind::direct_path)) continue;
        EXPECT_EQ(e.payload.get("path"), Json(2));
        EXPECT_EQ(e.payload.get("boundSession").string_or(""), session_id);
        EXPECT_EQ(e.value, 0);
        ++matching;
    }
    EXPECT_EQ(matching, 1u);
    // Nothing else happened: the session and the connection go on.
    EXPECT_TRUE(host->app.session_live.load());
    EXPECT_EQ(host->app.connection_generation.load(), generation);
    EXPECT_NE(host->last_failure(), "request_failed");
}

TEST_F(HostServerTest, AnotherHostWithThisPcWaitsForTheUser) {
    // Make sure the credentials exist, then hold the PC's registration on a
    // connection of the test's own.
    start_registered();
    host.reset();
    const std::string id = read_file(std::wstring(device_id_file_name));
    std::string secret = unprotect_credential(read_file(std::wstring(device_secret_file_name)));
    DevControl other;
    ASSERT_TRUE(other.connection()->send(build_host_register(false, "OTHER", id, secret)));
    qor::wipe_string(secret);
    Json answer;
    std::string error;
    ASSERT_TRUE(other.connection()->receive(answer, error));
    ASSERT_EQ(answer.get("type").string_or(""), "host.registered");

    host = std::make_unique<HostUnderTest>();
    host->start();
    ASSERT_TRUE(host->pump_until([&] { return host->status_text() == kAlreadyConnected; }));
    ASSERT_TRUE(host->pump_until([&] { return host->app.connection_gate.is_waiting_reconnect(); }));
    host->pump_for(300);
    EXPECT_FALSE(host->app.registered.load());
    // The other host goes away; the customer's reconnect registers this one.
    other.connection()->close();
    host->pump_for(300);
    host->app.connection_gate.request_early_reconnect();
    EXPECT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));
    EXPECT_FALSE(host->app.duplicate_host.load());
}

TEST_F(HostServerTest, HostExitEndsTheHost) {
    start_registered();
    control->command(Json{{"type", "dev.session.send"}, {"message", Json{{"type", "host.exit"}}}});
    ASSERT_TRUE(host->pump_until([&] { return host->app.shutting_down.load() && !IsWindow(host->app.main_window); }));
    // The worker ends by itself: no further registration.
    const std::uint64_t after = control->last_seq();
    host->app.join_worker(host->app.network_thread);
    EXPECT_FALSE(host->app.network_thread.joinable());
    EXPECT_TRUE(control->find_line("host.register", after, 500).is_null());
    host->app.main_window = nullptr;
}

// Real time: the keepalive every 15 s and the watchdog at 45 s.
TEST_F(HostServerTest, SlowSilentServerIsGivenUpAfterFortyFiveSeconds) {
    control->command(Json{{"type", "dev.session.config"}, {"pings", "ignore"}});
    const Json line = start_registered();
    const auto registered_at = std::chrono::steady_clock::now();
    const std::uint64_t seq = static_cast<std::uint64_t>(line.get("seq").number_or(0));
    const std::uint64_t generation = host->app.connection_generation.load();
    ASSERT_TRUE(host->pump_until([&] { return host->app.connection_generation.load() != generation; }, 60000));
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - registered_at).count();
    EXPECT_GE(after, 44.9);
    EXPECT_LE(after, 47.0);

    // A ping every 15 s, the first one 15 s after the registration, each
    // with an operator-list request (the third meets the watchdog at 45 s).
    const Json lines = control->command(Json{{"type", "dev.session.lines"}, {"after", static_cast<unsigned long long>(seq)}})
                           .get("lines");
    std::vector<double> pings;
    std::size_t list_requests = 0;
    const double t0 = line.get("time").number_or(0);
    for (const Json& l : lines.as_array()) {
        const std::string type = l.get("message").get("type").string_or("");
        if (l.get("connection") != line.get("connection")) continue;
        if (type == "ping") pings.push_back((l.get("time").number_or(0) - t0) / 1000.0);
        if (type == "host.operators.list") ++list_requests;
    }
    ASSERT_GE(pings.size(), 2u);
    ASSERT_LE(pings.size(), 3u);
    EXPECT_NEAR(pings[0], 15.0, 1.0);
    EXPECT_NEAR(pings[1], 30.0, 1.5);
    EXPECT_EQ(list_requests, pings.size() + 1);  // one more after the registration
}

// Offers the host does not take the plain direct path for: the session
// runs on the relay from its start and no peer is made.
TEST_F(HostServerTest, SessionsWithoutAPlainDirectOfferStayOnTheRelay) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        bool direct_transport;
        Json started;
    } cases[] = {
        {"no direct transport", false, Json(Json::Members{})},
        {"direct transport not a boolean", false, Json{{"directTransport", "true"}}},
        {"retry version without an attempt", true, Json{{"directRetryVersion", 2}}},
        {"retry version 1, upper-case nonce", true,
         Json{{"directRetryVersion", 1}, {"directAttempt", 1}, {"directAttemptNonce", "0123456789ABCDEF0123456789abcdef"}}},
        {"retry version 1, attempt 1.5", true,
         Json{{"directRetryVersion", 1}, {"directAttempt", 1.5}, {"directAttemptNonce", nonce}}},
        {"retry version 1, a valid attempt", true,
         Json{{"directRetryVersion", 1}, {"directAttempt", 1}, {"directAttemptNonce", nonce}}},
    };
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", true}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->command(
            Json{{"type", "dev.session.config"}, {"directTransport", c.direct_transport}, {"started", c.started}});
        host.reset();
        start_registered();
        start_session();
        EXPECT_EQ(host->app.route.load(), qor::direct::Path::relay);
        EXPECT_EQ(host->app.current_peer(), nullptr);
        host->pump_for(300);
        EXPECT_EQ(host->app.route.load(), qor::direct::Path::relay);
    }
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
}

// The host's screen relay lines after seq.
std::size_t relayed_screen_lines(DevControl& control, std::uint64_t after) {
    const Json lines =
        control.command(Json{{"type", "dev.session.lines"}, {"after", static_cast<unsigned long long>(after)}})
            .get("lines");
    std::size_t count = 0;
    for (const Json& l : lines.as_array()) {
        const Json& m = l.get("message");
        if (m.get("type").string_or("") == "relay" && m.get("channel").string_or("") == "screen") ++count;
    }
    return count;
}

bool contains_string(const Json& list, const std::string& value) {
    if (!list.is_array()) return false;
    for (const Json& item : list.as_array()) {
        if (item.string_or("") == value) return true;
    }
    return false;
}

// A server that offers the direct path: the session goes direct with the
// operator's peer (and no screen frame through the relay), the host reports
// the route; when the operator's peer vanishes the host turns the session
// to the relay and reports it.
TEST_F(HostServerTest, DirectPathIsReportedAndFallsBackToTheRelayWhenThePeerDrops) {
    control->command(Json{{"type", "dev.session.config"}, {"directTransport", true}});
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", true}});
    start_registered();
    const std::uint64_t before_session = control->last_seq();
    start_session();

    ASSERT_TRUE(host->pump_until([&] { return host->app.route.load() == qor::direct::Path::direct; }));
    ASSERT_TRUE(host->pump_until([&] { return contains_string(direct_state().get("paths"), "direct"); }));
    host->pump_for(500);
    EXPECT_EQ(relayed_screen_lines(*control, before_session), 0u);
    EXPECT_FALSE(contains_string(direct_state().get("paths"), "relay"));

    control->command(Json{{"type", "dev.direct.act"}, {"do", "drop"}});
    ASSERT_TRUE(host->pump_until([&] { return host->app.route.load() == qor::direct::Path::relay; }, 30000));
    EXPECT_TRUE(host->pump_until([&] { return contains_string(direct_state().get("paths"), "relay"); }));
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
}

// A start with a recovery attempt: the route starts on the relay, turns
// direct once the operator commits the attempt, falls back to the relay when
// the path breaks ("relay" once, "begin" from 5 s on), and turns direct
// again on the operator's next attempt; no screen frame goes through the
// relay while the route is direct.
TEST_F(HostServerTest, RecoveryBringsADroppedDirectPathBack) {
    start_recovery_session();
    EXPECT_EQ(host->app.route.load(), qor::direct::Path::relay);
    ASSERT_NE(host->app.current_recovery(), nullptr);
    const auto direct_and_current = [&] { return recovery_direct(); };

    ASSERT_TRUE(host->pump_until(direct_and_current, 20000));
    EXPECT_TRUE(contains_string(direct_state().get("retries"), "ready1"));
    const std::uint64_t while_direct = control->last_seq();
    host->pump_for(500);
    EXPECT_EQ(relayed_screen_lines(*control, while_direct), 0u);

    control->command(Json{{"type", "dev.direct.act"}, {"do", "drop"}});
    ASSERT_TRUE(host->pump_until([&] { return host->app.route.load() == qor::direct::Path::relay; }, 30000));
    EXPECT_EQ(host->app.current_peer(), nullptr);
    ASSERT_TRUE(host->pump_until([&] { return contains_string(direct_state().get("retries"), "begin1"); }, 15000));
    EXPECT_TRUE(contains_string(direct_state().get("retries"), "relay1"));
    ASSERT_TRUE(host->pump_until(direct_and_current, 30000));
    EXPECT_EQ(direct_state().get("attempt").number_or(0), 2);
    // Path epochs: begin 1, direct 2, relay 3, direct 4.
    EXPECT_EQ(host->app.current_recovery()->path_epoch(), 4u);
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
}

// A relayed file.chunk far past its offer's end (a value the message check
// refuses) still reaches the transfer, which cancels the file at once and
// leaves no temporary file in the receive folder.
TEST_F(HostServerTest, ARelayedChunkFarPastItsOfferIsCancelled) {
    qor::direct::files::Folder downloads(L"server-downloads");
    qor::direct::files::RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    control->command(Json{{"type", "dev.session.config"},
                          {"started", Json{{"fileRelayVersion", 1}, {"fileRelayBps", 262144}}}});
    start_registered();
    const std::string session_id = start_session().get("sessionId").string_or("");
    ASSERT_TRUE(host->pump_until([&] { return host->app.file_transfer && host->app.file_transfer->can_transfer(); }));
    const std::string id = "fedcba9876543210fedcba9876543210";
    const auto relay_file = [&](Json payload) {
        payload["session"] = Json(session_id);
        payload["id"] = Json(id);
        control->command(Json{{"type", "dev.session.relay"}, {"channel", "file"}, {"payload", payload}});
    };
    // The host's relayed file payloads of this kind after seq.
    const auto host_sent = [&](const std::string& kind, std::uint64_t after) {
        for (Json line = control->find_line("relay", after, 2000); !line.is_null();
             line = control->find_line("relay", after, 2000)) {
            after = static_cast<std::uint64_t>(line.get("seq").number_or(0));
            const Json& message = line.get("message");
            if (message.get("channel").string_or("") == "file" &&
                message.get("payload").get("kind").string_or("") == kind) {
                return true;
            }
        }
        return false;
    };
    const std::uint64_t before = control->last_seq();
    relay_file(Json{{"kind", "file.offer"}, {"name", "notes.txt"}, {"size", 100}, {"flowVersion", 1}});
    ASSERT_TRUE(host->pump_until([&] { return host->app.file_transfer->busy(); }));
    const std::wstring temporary =
        downloads.path() + L"\\VLN Remote Support\\.vln-fedcba9876543210fedcba9876543210.part.txt";
    EXPECT_NE(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
    relay_file(Json{{"kind", "file.chunk"}, {"offset", 1099511627776.0}, {"data", "AAAA"}});
    EXPECT_TRUE(host->pump_until([&] { return !host->app.file_transfer->busy(); }, 5000));
    EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
    host->pump_for(300);
    EXPECT_TRUE(host_sent("file.accept", before));
    EXPECT_TRUE(host_sent("file.cancel", before));
}

// Data on the direct path that the host cannot read (a control text that is
// no JSON) ends only the attempt that carried it: the host tells the
// operator "relay", not "disable", and the operator's next attempt carries
// the session again.
TEST_F(HostServerTest, UnreadableDirectDataEndsOnlyItsAttempt) {
    start_recovery_session();
    ASSERT_NE(host->app.current_recovery(), nullptr);
    const auto retries = [&] { return direct_state().get("retries"); };
    const auto direct_and_current = [&] { return recovery_direct(); };
    ASSERT_TRUE(host->pump_until(direct_and_current, 20000));

    control->command(Json{{"type", "dev.direct.act"}, {"do", "control"}, {"text", "{\"kind\":"}});
    ASSERT_TRUE(host->pump_until([&] { return host->app.route.load() == qor::direct::Path::relay; }, 15000));
    ASSERT_TRUE(host->pump_until([&] { return contains_string(retries(), "relay1"); }, 10000));
    EXPECT_FALSE(contains_string(retries(), "disable1"));
    ASSERT_TRUE(host->pump_until(direct_and_current, 30000));
    EXPECT_EQ(direct_state().get("attempt").number_or(0), 2);
    control->command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
}

}  // namespace
