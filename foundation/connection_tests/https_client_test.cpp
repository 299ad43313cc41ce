// qor::vln::call_api and fetch_cafe_grades against Node https servers on
// loopback with the test CA trusted in this Wine prefix: the scenario server
// for the client's rules, the development server for the grades API. WinHTTP
// under Wine matches no IP address in a certificate, so the host is localhost.
#include "foundation/https_client.h"
#include "foundation/connection_tests/server_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include "foundation/worker_thread.h"
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qor::testing::server_port;
using qor::vln::Response;

qor::vln::ApiHosts scenario_hosts() {
    const std::uint16_t port = server_port("VLN_TEST_SCENARIO_PORT");
    return qor::vln::ApiHosts{L"localhost", L"localhost", port};
}

Response get(const std::wstring& path, qor::StopToken stop = {}) {
    return qor::vln::call_api(scenario_hosts(), L"GET", path, "", "", "", "", "", stop);
}

TEST(HttpsClient, SendsTheHeadersOfItsRules) {
    {
        const Response r = qor::vln::call_api(scenario_hosts(), L"POST", L"/echo", "{\"a\":1}", "cookie-value",
                                              "csrf-value", "", "", {});
        ASSERT_TRUE(r.complete) << r.status;
        const qor::Json echo = qor::Json::parse(r.body);
        const qor::Json& h = echo.get("headers");
        EXPECT_EQ(echo.get("method").string_or(""), "POST");
        EXPECT_EQ(echo.get("body").string_or(""), "{\"a\":1}");
        EXPECT_EQ(h.get("accept").string_or(""), "application/json");
        EXPECT_EQ(h.get("cache-control").string_or(""), "no-store");
        EXPECT_EQ(h.get("content-type").string_or(""), "application/json");
        EXPECT_EQ(h.get("origin").string_or(""), "https://localhost:" + std::to_string(scenario_hosts().port));
        EXPECT_EQ(h.get("cookie").string_or(""), "vln_session=cookie-value");
        EXPECT_EQ(h.get("x-csrf-token").string_or(""), "csrf-value");
        EXPECT_FALSE(h.contains("authorization"));
        EXPECT_NE(h.get("user-agent").string_or("").find("VLN Remote Support/1.0"), std::string::npos);
    }
    {
        const Response r = qor::vln::call_api(scenario_hosts(), L"GET", L"/echo", "", "", "", "reporter-1",
                                              "bearer-token", {});
        ASSERT_TRUE(r.complete) << r.status;
        const qor::Json echo = qor::Json::parse(r.body);
        const qor::Json& h = echo.get("headers");
        EXPECT_EQ(h.get("authorization").string_or(""), "Bearer bearer-token");
        EXPECT_EQ(h.get("x-vln-remote-reporter").string_or(""), "reporter-1");
        EXPECT_EQ(h.get("content-type").string_or(""), "application/json");
        EXPECT_FALSE(h.contains("origin"));
        EXPECT_FALSE(h.contains("cookie"));
    }
}

TEST(HttpsClient, AcceptsOnlyAJsonContentType) {
    struct Case {
        const wchar_t* query;
        bool accepted;
    };
    const Case cases[] = {
            {L"application/json", true},
            {L"application/json;%20charset=utf-8", true},
            {L"application/json;charset=utf-8", true},
            {L"Application/JSON", false},
            {L"application/jsonp", false},
            {L"application/json%20", false},
            {L"text/html", false},
    };
    for (const auto& c : cases) {
        const Response r = get(std::wstring(L"/type?value=") + c.query);
        EXPECT_EQ(r.complete, c.accepted) << std::string(c.query, c.query + wcslen(c.query));
        EXPECT_EQ(r.status, 200);
    }
    EXPECT_FALSE(get(L"/type").complete) << "no Content-Type at all";
}

TEST(HttpsClient, OnlyStatus200CountsAndRedirectsAreNotFollowed) {
    for (int code : {201, 204, 400, 404, 500}) {
        const Response r = get(L"/status?code=" + std::to_wstring(code));
        EXPECT_FALSE(r.complete) << code;
        EXPECT_EQ(r.status, code);
    }
    const Response moved = get(L"/redirect");
    EXPECT_FALSE(moved.complete);
    EXPECT_EQ(moved.status, 302);
    const Response hits = get(L"/hits");
    ASSERT_TRUE(hits.complete);
    EXPECT_EQ(qor::Json::parse(hits.body).get("target").int_or(-1), 0);
}

TEST(HttpsClient, BodyAndCookieLimits) {
    const Response at_limit = get(L"/size?n=65536");
    EXPECT_TRUE(at_limit.complete);
    EXPECT_EQ(at_limit.body.size(), 65536u);
    const Response over = get(L"/size?n=65537");
    EXPECT_FALSE(over.complete);
    EXPECT_EQ(over.status, 200);

    const Response fifteen = get(L"/cookies?n=15");
    ASSERT_TRUE(fifteen.complete);
    ASSERT_EQ(fifteen.cookies.size(), 15u);
    EXPECT_EQ(fifteen.cookies[0], L"c0=v0; Path=/; Secure; HttpOnly");
    EXPECT_EQ(fifteen.cookies[14], L"c14=v14; Path=/; Secure; HttpOnly");
    EXPECT_FALSE(get(L"/cookies?n=16").complete);
}

TEST(HttpsClient, AStopWhileWaitingForHeadersReturnsAtOnce) {
    qor::StopSource stop;
    auto pending = std::async(std::launch::async, [&] { return get(L"/hang", stop.get_token()); });
    ASSERT_EQ(pending.wait_for(800ms), std::future_status::timeout);
    const auto stopped_at = Clock::now();
    stop.request_stop();
    ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - stopped_at, 500ms);
    const Response r = pending.get();
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.status, 0);

    qor::StopSource already;
    already.request_stop();
    EXPECT_FALSE(get(L"/echo", already.get_token()).complete);
}

TEST(HttpsClient, SlowSilentServerEndsWithinTheReceiveTimeout) {
    const auto start = Clock::now();
    const Response r = get(L"/hang");
    const auto took = Clock::now() - start;
    EXPECT_FALSE(r.complete);
    EXPECT_GE(took, 4s);
    EXPECT_LT(took, 16s);
}

TEST(CafeGrades, AsksTheDevelopmentServer) {
    const qor::vln::ApiHosts dev{L"localhost", L"localhost", server_port("VLN_TEST_API_PORT")};
    const qor::Json reply = qor::vln::fetch_cafe_grades(
            dev, {"3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31", "00000000-0000-4000-8000-000000000000"}, {});
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    const auto& grades = reply.get("grades").as_array();
    ASSERT_EQ(grades.size(), 1u) << reply.dump();
    EXPECT_EQ(grades[0].get("id").string_or(""), "3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31");
    EXPECT_EQ(grades[0].get("grade").int_or(0), 9);
}

TEST(CafeGrades, RefusesBadIdListsWithoutARequest) {
    // A port where nothing listens: a request would fail slowly, a refusal is
    // immediate and gives null either way.
    const qor::vln::ApiHosts nowhere{L"localhost", L"localhost", 9};
    const std::string good = "3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31";
    std::vector<std::string> too_many(101, good);
    struct Case {
        const char* name;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
            {"empty", {}},
            {"101 ids", too_many},
            {"upper-case digit", {"3F2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31"}},
            {"dash misplaced", {"3f2b8c1e6-a4d-4e2b-9c7a-1d5e8f0a2b31"}},
            {"35 characters", {good.substr(1)}},
            {"one bad among good", {good, "not-an-id"}},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_TRUE(qor::vln::fetch_cafe_grades(nowhere, c.ids, {}).is_null()) << c.name;
        EXPECT_LT(Clock::now() - start, 50ms) << c.name;
    }
}

}  // namespace
