#include "foundation/diagnostics_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using qor::Json;
using namespace qor::diagnostics;

constexpr char kId[] = "0123abcd-ef01-4234-a678-9abcdef01234";

Json valid_report() { return build_report("host", "connect_failed", "tls", 10054, kId); }

TEST(DiagnosticsReport, BuildsTheEightMembers) {
    const Json report = valid_report();
    EXPECT_EQ(report.dump(),
              "{\"code\":\"connect_failed\",\"nativeError\":10054,\"platform\":\"windows-x64\",\"reportId\":\"" +
                  std::string(kId) + "\",\"role\":\"host\",\"schemaVersion\":1,\"stage\":\"tls\",\"version\":\"2.3.9\"}");
    EXPECT_EQ(build_report("viewer", "udp_failed", "udp", 0, kId).get("version").string_or({}), "2.3.6");
    EXPECT_EQ(build_report("operator", "udp_failed", "udp", 0, kId).get("version").string_or("x"), "");
    EXPECT_EQ(build_report("host", "udp_failed", "udp", 4294967295u, kId).get("nativeError").number_or(0),
              4294967295.0);
}

TEST(DiagnosticsReport, CodeTextsAndStages) {
    struct Case {
        FailureCode code;
        int detail;
        const char* text;
        const char* stage;
    };
    const Case cases[] = {
        {FailureCode::connect_failed, 2, "connect_failed", "dns"},
        {FailureCode::connect_failed, 3, "connect_failed", "tcp"},
        {FailureCode::connect_failed, 4, "connect_failed", "tls"},
        {FailureCode::connect_failed, 7, "connect_failed", "connection"},
        {FailureCode::connect_failed, 0, "connect_failed", "connection"},
        {FailureCode::receive_failed, 3, "receive_failed", "receive"},
        {FailureCode::send_failed, 0, "send_failed", "send"},
        {FailureCode::capture_failed, 0, "capture_failed", "capture"},
        {FailureCode::decode_failed, 0, "decode_failed", "decode"},
        {FailureCode::udp_failed, 0, "udp_failed", "udp"},
        {FailureCode::request_failed, 0, "request_failed", "request"},
        {FailureCode::startup_failed, 0, "startup_failed", "startup"},
        {FailureCode::worker_failed, 0, "worker_failed", "worker"},
        {static_cast<FailureCode>(9), 0, "worker_failed", "worker"},
        {static_cast<FailureCode>(0xffffffffu), 3, "worker_failed", "worker"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_text(c.code), c.text);
        EXPECT_EQ(stage_text(c.code, c.detail), c.stage) << c.text << " " << c.detail;
        EXPECT_TRUE(code_matches_stage(c.text, c.stage));
        EXPECT_TRUE(is_valid_report(build_report("host", c.text, c.stage, 0, kId))) << c.text;
    }
}

TEST(DiagnosticsReport, CodeAndStagePairs) {
    EXPECT_TRUE(code_matches_stage("connect_failed", "connection"));
    EXPECT_FALSE(code_matches_stage("connect_failed", "connect"));
    EXPECT_FALSE(code_matches_stage("receive_failed", "connection"));
    EXPECT_FALSE(code_matches_stage("receive_failed", "tls"));
    EXPECT_FALSE(code_matches_stage("send_failed", "receive"));
    EXPECT_FALSE(code_matches_stage("other_failed", "other"));
    EXPECT_FALSE(code_matches_stage("", ""));
    EXPECT_FALSE(code_matches_stage("worker_failed", "Worker"));
}

TEST(DiagnosticsReport, FormatsVersionFourIds) {
    // Every value of the variant nibble maps onto 8, 9, a or b.
    const char* const variants = "89ab89ab89ab89ab";
    for (int v = 0; v < 16; ++v) {
        std::string drawn(32, 'f');
        drawn[16] = "0123456789abcdef"[v];
        const std::string id = format_report_id(drawn);
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_EQ(id[19], variants[v]);
        EXPECT_TRUE(is_report_id(id)) << id;
    }
    EXPECT_EQ(format_report_id("00112233445566778899aabbccddeeff"), "00112233-4455-4677-8899-aabbccddeeff");
    EXPECT_EQ(format_report_id("0123456789abcdef0123456789abcdeF"), "");
    EXPECT_EQ(format_report_id("0123456789abcdef0123456789abcde"), "");
}

TEST(DiagnosticsReport, RefusesIdsOfAnyOtherForm) {
    EXPECT_TRUE(is_report_id(kId));
    const char* const bad[] = {
        "0123ABCD-ef01-4234-a678-9abcdef01234",   // upper case
        "0123abc-def01-4234-a678-9abcdef01234",   // "-" moved
        "0123abcd-ef01-4234-a678-9abc-ef01234",   // fifth "-" in the hex part
        "0123abcd-ef01-3234-a678-9abcdef01234",   // version 3
        "0123abcd-ef01-4234-c678-9abcdef01234",   // variant 110x
        "0123abcd-ef01-4234-7678-9abcdef01234",
        "0123abcd-ef01-4234-a678-9abcdef0123",    // 35 characters
        "0123abcd-ef01-4234-a678-9abcdef012345",  // 37 characters
        "0123abcd-ef01-4234-a678-9abcdef0123g",
        "{0123abc-ef01-4234-a678-9abcdef01234}",
        "",
    };
    for (const char* id : bad) EXPECT_FALSE(is_report_id(id)) << id;
}

TEST(DiagnosticsReport, ValidatorRefusesChangedReports) {
    ASSERT_TRUE(is_valid_report(valid_report()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Change {
        const char* key;
        Json value;
    };
    const Change changes[] = {
        {"extra", Json(1)},
        {"schemaVersion", Json(2)},
        {"schemaVersion", Json(1.5)},
        {"schemaVersion", Json("1")},
        {"schemaVersion", Json(true)},
        {"nativeError", Json(-1)},
        {"nativeError", Json(0.5)},
        {"nativeError", Json(4294967296.0)},
        {"nativeError", Json(nan)},
        {"nativeError", Json(inf)},
        {"nativeError", Json("5")},
        {"nativeError", Json()},
        {"reportId", Json("0123ABCD-ef01-4234-a678-9abcdef01234")},
        {"reportId", Json(5)},
        {"role", Json("viewer")},  // with version 2.3.9
        {"role", Json("operator")},
        {"version", Json("2.3.6")},
        {"version", Json("")},
        {"platform", Json("windows-x86")},
        {"stage", Json("connection ")},
        {"stage", Json("receive")},
        {"code", Json("receive_failed")},
        {"code", Json(Json::Elements{})},
    };
    for (const auto& change : changes) {
        Json report = valid_report();
        report[change.key] = change.value;
        EXPECT_FALSE(is_valid_report(report)) << change.key << " " << change.value.dump();
    }
    Json viewer = valid_report();
    viewer["role"] = "viewer";
    viewer["version"] = "2.3.6";
    EXPECT_TRUE(is_valid_report(viewer));
    Json edge = valid_report();
    edge["nativeError"] = 4294967295.0;
    EXPECT_TRUE(is_valid_report(edge));
    edge["nativeError"] = -0.0;
    EXPECT_TRUE(is_valid_report(edge));
    edge["schemaVersion"] = 10e-1;
    EXPECT_TRUE(is_valid_report(edge));

    Json missing = valid_report();
    missing.make_object().erase("platform");
    EXPECT_FALSE(is_valid_report(missing));
    missing["platfrom"] = "windows-x64";  // eight members again, one of them unknown
    EXPECT_FALSE(is_valid_report(missing));
    EXPECT_FALSE(is_valid_report(Json()));
    EXPECT_FALSE(is_valid_report(Json(Json::Elements{})));
}

TEST(DiagnosticsReport, OwnFieldChecks) {
    EXPECT_TRUE(is_integral_between(Json(3.0), 3, 3));
    EXPECT_TRUE(is_integral_between(Json(-0.0), 0, 1));
    EXPECT_FALSE(is_integral_between(Json(2.5), 0, 5));
    EXPECT_FALSE(is_integral_between(Json(true), 0, 5));
    EXPECT_FALSE(is_integral_between(Json(6), 0, 5));
    EXPECT_TRUE(is_lower_hex("", 0));
    EXPECT_TRUE(is_lower_hex("09af", 4));
    EXPECT_FALSE(is_lower_hex("09aF", 4));
    EXPECT_FALSE(is_lower_hex("09a", 4));
    EXPECT_FALSE(is_lower_hex("09afa", 4));
    EXPECT_FALSE(is_lower_hex("09a-", 4));
}

TEST(DiagnosticsReport, EndpointIsHttpsOnPort443) {
    const std::string url = report_endpoint_url();
    EXPECT_EQ(url.rfind("https://", 0), 0u);
    EXPECT_NE(url.find(":443/api/remote-support/diagnostics/reports"), std::string::npos);
    EXPECT_EQ(url.substr(url.size() - 39), "/api/remote-support/diagnostics/reports");
}

}  // namespace
