#include "screen/secure_input.h"

#include <gtest/gtest.h>

#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"
#include "screen/secure_input_reasons.h"

namespace qor {
namespace {

using testing::FakeControlHost;

TEST(HelperReasons, RefusalKeysAndTexts) {
    struct Case {
        Json reply;
        const char* key;
        const char* text;
    } cases[] = {
        {Json{{"ok", false}, {"reason", "session_locked"}, {"win32Error", 0}}, "session_locked:0",
         "고객 Windows 세션 잠김 [session_locked:0]"},
        {Json{{"ok", false}, {"reason", "weird"}}, "worker_failed:0", "보조서비스 처리 실패 [worker_failed:0]"},
        {Json{{"ok", false}, {"reason", ""}, {"win32Error", 0}}, "worker_failed:0",
         "보조서비스 처리 실패 [worker_failed:0]"},
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 5}}, "input_rejected:5",
         "Windows 입력 거절 [input_rejected:5]"},
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 5.7}}, "input_rejected:5", nullptr},
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", -1}}, "input_rejected:0", nullptr},
        {Json{{"ok", false}, {"reason", "ipc_read_failed"}, {"win32Error", 4294967295.0}}, "ipc_read_failed:4294967295",
         nullptr},
        {Json{{"ok", false}, {"reason", "ipc_read_failed"}, {"win32Error", 4294967296.0}}, "ipc_read_failed:0", nullptr},
    };
    for (const Case& c : cases) {
        const HelperRefusal refusal = describe_helper_refusal(c.reply);
        EXPECT_EQ(refusal.key, c.key) << c.reply.dump();
        if (c.text) {
            EXPECT_EQ(refusal.text, c.text);
        }
    }
}

TEST(HelperReasons, OnlyAWindowsRefusalOfTheInputIsADiagnosticsFailure) {
    const Json rejected{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 5}};
    EXPECT_EQ(parse_helper_input_result(rejected, true), 5u);
    EXPECT_EQ(parse_helper_input_result(rejected, false), std::nullopt);
    struct Case {
        Json reply;
    } none[] = {
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 0}}},
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 5.5}}},
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 4294967296.0}}},
        {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", "5"}}},
        {Json{{"ok", 0}, {"reason", "input_rejected"}, {"win32Error", 5}}},
        {Json{{"ok", true}, {"reason", "input_rejected"}, {"win32Error", 5}}},
        {Json{{"ok", false}, {"reason", "session_locked"}, {"win32Error", 5}}},
        {Json("not an object")},
    };
    for (const Case& c : none) EXPECT_EQ(parse_helper_input_result(c.reply, true), std::nullopt) << c.reply.dump();
}

TEST(HelperReasons, SameRefusalReportedOncePerThreeSeconds) {
    HelperFailureMemo memo;
    EXPECT_TRUE(memo.should_report("session_locked:0", 10'000));
    EXPECT_FALSE(memo.should_report("session_locked:0", 11'000));
    EXPECT_TRUE(memo.should_report("desktop_changed:0", 11'500)) << "another key at once";
    EXPECT_TRUE(memo.should_report("session_locked:0", 12'000));
    EXPECT_TRUE(memo.should_report("session_locked:0", 15'000));
}

class DelegationTest : public ::testing::Test {
protected:
    DelegationTest() {
        host.helper = true;
        host.broker_up = true;
        host.show_picture({0, 0, 0, 1280, 800});
    }
    void input(std::string_view kind, Json extra = Json(Json::Members{})) {
        dispatch_control(host, host.picture_payload(kind, std::move(extra)), host.stamp);
    }
    FakeControlHost host;
};

TEST_F(DelegationTest, TheBrokerGetsThePayloadWithoutItsPictureBinding) {
    input("mouse.down", Json{{"x", 3}, {"y", 4}, {"button", "right"}});
    ASSERT_EQ(host.broker_requests.size(), 1u);
    EXPECT_EQ(host.broker_requests[0],
              (Json{{"type", "input"},
                    {"payload", Json{{"kind", "mouse.down"}, {"x", 3}, {"y", 4}, {"button", "right"}}},
                    {"monitorIndex", 0},
                    {"expectedDesktop", "normal"},
                    {"expectedBounds", Json{{"left", 0}, {"top", 0}, {"width", 1280}, {"height", 800}}}}));
    EXPECT_TRUE(host.platform_.mouse.empty()) << "nothing injected locally";
    EXPECT_TRUE(host.sent.empty());

    // The secure desktop's picture takes "uac" payloads.
    host.capture_shared.capture_desktop = kSecureDesktopFrame;
    input("key.down", Json{{"vk", 13}, {"expectedDesktop", "uac"}});
    ASSERT_EQ(host.broker_requests.size(), 2u);
    EXPECT_EQ(host.broker_requests[1].get("expectedDesktop"), Json("uac"));
}

TEST_F(DelegationTest, RefusalRestrictsAndRecoveryIsReportedOnce) {
    host.broker_replies = {Json{{"ok", false}, {"reason", "session_locked"}, {"win32Error", 0}},
                           Json{{"ok", false}, {"reason", "session_locked"}, {"win32Error", 0}}};
    input("mouse.move");
    host.platform_.now_ms += 1000;
    input("mouse.move");
    EXPECT_TRUE(host.restricted.load());
    const Json restricted{{"kind", "screen.input.state"},
                          {"restricted", true},
                          {"message", "고객 Windows 세션 잠김 [session_locked:0]"}};
    EXPECT_EQ(host.sent, std::vector<Json>{restricted}) << "the repeat a second later is not reported";
    EXPECT_EQ(host.statuses, std::vector<std::string>{"고객 Windows 세션 잠김 [session_locked:0]"});
    EXPECT_TRUE(host.failures.empty());

    input("mouse.move");
    input("mouse.move");
    EXPECT_FALSE(host.restricted.load());
    const Json recovered{{"kind", "screen.input.state"}, {"restricted", false}, {"message", "원격 입력이 복구되었습니다."}};
    EXPECT_EQ(host.sent, (std::vector<Json>{restricted, recovered}));
    EXPECT_EQ(host.statuses.back(), "원격 입력이 복구되었습니다.");
}

TEST_F(DelegationTest, AWindowsRefusalIsRecordedForTheCurrentBindingOnly) {
    host.broker_replies = {Json{{"ok", false}, {"reason", "input_rejected"}, {"win32Error", 5}}};
    input("key.down", Json{{"vk", 65}});
    EXPECT_EQ(host.failures, std::vector<std::uint32_t>{5});
    EXPECT_EQ(host.sent_of("screen.input.state").at(0).get("message"), Json("Windows 입력 거절 [input_rejected:5]"));
}

TEST_F(DelegationTest, NoBrokerLinkDropsSilentlyAndALostLinkAsksForANewPicture) {
    host.broker_up = false;
    input("mouse.move");
    EXPECT_TRUE(host.broker_requests.empty());
    EXPECT_TRUE(host.sent.empty());

    host.broker_up = true;
    host.broker_drops_on_request = true;
    host.broker_replies = {Json{{"ok", false}, {"reason", "ipc_disconnected"}, {"win32Error", 233}}};
    const std::uint64_t epoch = host.capture_shared.capture_state.epoch;
    input("mouse.move");
    EXPECT_EQ(host.capture_shared.capture_state.epoch, epoch + 1);
    EXPECT_EQ(host.sent_of("screen.input.state").size(), 1u);
}

TEST_F(DelegationTest, TheGateStillHoldsForTheBroker) {
    host.capture_shared.capture_state.clear();  // no geometry for this picture yet
    input("mouse.move");
    Json other = host.picture_payload("mouse.move");
    other["captureToken"] = Json(std::string(64, 'z'));
    host.show_picture({0, 0, 0, 1280, 800});
    dispatch_control(host, other, host.stamp);
    EXPECT_TRUE(host.broker_requests.empty());
}

}  // namespace
}  // namespace qor
