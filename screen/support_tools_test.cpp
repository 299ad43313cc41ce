#include "screen/support_tools.h"

#include <gtest/gtest.h>

#include "screen/control_dispatch_testing.h"
#include "screen/support_tools_log.h"

namespace qor {
namespace {

using testing::FakeControlHost;

std::string id_of(int n) {
    std::string id = std::to_string(n);
    return std::string(32 - id.size(), 'A') + id;
}

class SupportToolsTest : public ::testing::Test {
protected:
    SupportToolsTest() {
        host.platform_.monitor_rects = {{100, 0, 1380, 800}};
        host.show_picture({0, 100, 0, 1280, 800});
    }
    Json request(const std::string& id, const char* operation) {
        return host.picture_payload("screen.options",
                                    Json{{"supportTools230", Json{{"operation", operation}, {"id", Json(id)}}}});
    }
    // The answer's inner object, or null when nothing was answered.
    Json handle(const std::string& id, const char* operation) {
        const std::size_t before = host.sent.size();
        handle_support_tools230(host, request(id, operation), host.stamp);
        if (host.sent.size() == before) return Json();
        EXPECT_EQ(host.sent.back().get("kind"), Json("screen.options.applied"));
        return host.sent.back().get("supportTools230");
    }
    static Json answer(const std::string& id, const char* operation, bool ok, const char* status, bool sas,
                       unsigned code) {
        return Json{{"id", Json(id)},   {"operation", operation}, {"ok", ok},
                    {"status", status}, {"sasAvailable", sas},    {"nativeCode", code}};
    }
    FakeControlHost host;
};

TEST_F(SupportToolsTest, ToolsStartOncePerId) {
    EXPECT_EQ(handle(id_of(1), "printers"), answer(id_of(1), "printers", true, "started", false, 0));
    EXPECT_EQ(host.platform_.launched, std::vector<std::uint32_t>{3});
    host.platform_.launch_result = {false, 2};
    EXPECT_EQ(handle(id_of(2), "services"), answer(id_of(2), "services", false, "launch_failed", false, 2));
    EXPECT_EQ(handle(id_of(2), "services"), answer(id_of(2), "services", false, "duplicate", false, 0))
        << "even though the first one failed to start";
    EXPECT_EQ(host.platform_.launched.size(), 2u);
}

TEST_F(SupportToolsTest, TheLogHolds256IdsPerSession) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(handle(id_of(i), "capabilities").get("status"), Json("helper_unavailable"));
    EXPECT_EQ(handle(id_of(256), "capabilities").get("status"), Json("limit_reached"));
    EXPECT_EQ(handle(id_of(5), "capabilities").get("status"), Json("limit_reached")) << "also a repeated id";

    host.stamp = {"r-2", "s-2", 8};
    host.scope.bind("s-2", 8);
    EXPECT_EQ(handle(id_of(5), "capabilities").get("status"), Json("helper_unavailable")) << "a new session";
}

TEST_F(SupportToolsTest, CapabilitiesAndSecureAttentionGoToTheBroker) {
    EXPECT_EQ(handle(id_of(1), "capabilities"),
              answer(id_of(1), "capabilities", false, "helper_unavailable", false, 0));
    EXPECT_EQ(handle(id_of(2), "secure_attention"),
              answer(id_of(2), "secure_attention", false, "helper_unavailable", false, 0));
    EXPECT_TRUE(host.broker_requests.empty());

    host.helper = true;
    host.broker_up = true;
    host.broker_replies = {
        Json{{"ok", true}, {"reason", "ok"}, {"win32Error", 0},
             {"secureAttention230", Json{{"status", "available"}, {"available", true}}}},
        Json{{"ok", false}, {"reason", "session_locked"}, {"win32Error", 1450}}};
    EXPECT_EQ(handle(id_of(3), "capabilities"), answer(id_of(3), "capabilities", true, "available", true, 0));
    EXPECT_EQ(handle(id_of(4), "secure_attention"),
              answer(id_of(4), "secure_attention", false, "unconfirmed", false, 1450));
    ASSERT_EQ(host.broker_requests.size(), 2u);
    EXPECT_EQ(host.broker_requests[0],
              (Json{{"type", "secure.attention230"}, {"operation", "status"}, {"id", Json(id_of(3))}}));
    EXPECT_EQ(host.broker_requests[1],
              (Json{{"type", "secure.attention230"},
                    {"operation", "send"},
                    {"id", Json(id_of(4))},
                    {"monitorIndex", 0},
                    {"expectedDesktop", "normal"},
                    {"expectedBounds", Json{{"left", 100}, {"top", 0}, {"width", 1280}, {"height", 800}}}}));
}

TEST_F(SupportToolsTest, OnlyForTheRunningPictureAndNotDuringALocalConfirmation) {
    host.confirming = true;
    EXPECT_EQ(handle(id_of(1), "device_manager"),
              answer(id_of(1), "device_manager", false, "screen_not_ready", false, 0));
    host.confirming = false;
    Json stale = request(id_of(2), "device_manager");
    host.show_picture({0, 100, 0, 1280, 800});
    handle_support_tools230(host, stale, host.stamp);
    EXPECT_EQ(host.sent.back().get("supportTools230").get("status"), Json("screen_not_ready"));
    EXPECT_TRUE(host.platform_.launched.empty());
    EXPECT_EQ(host.tools_log.count(), 0u) << "refused requests do not use up their id";

    host.bound = false;
    handle_support_tools230(host, request(id_of(3), "device_manager"), host.stamp);
    EXPECT_EQ(host.sent.size(), 2u) << "no answer for a stale binding";
}

TEST_F(SupportToolsTest, SecureDesktopStopsATool) {
    host.platform_.desktop_default = false;
    EXPECT_EQ(handle(id_of(1), "services").get("status"), Json("screen_not_ready"));
    EXPECT_TRUE(host.platform_.launched.empty());
}

TEST(SupportToolsLog, AdmissionOrder) {
    SupportToolsLog log;
    EXPECT_EQ(log.admit("s", "a"), SupportToolsLog::Admission::accepted);
    EXPECT_EQ(log.admit("s", "a"), SupportToolsLog::Admission::duplicate);
    EXPECT_EQ(log.admit("t", "a"), SupportToolsLog::Admission::accepted);
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ(support_tool_operation_name(4), "secure_attention");
    EXPECT_EQ(support_tool_operation_name(5), "");
}

}  // namespace
}  // namespace qor
