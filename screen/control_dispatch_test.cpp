#include "screen/control_dispatch.h"

#include <gtest/gtest.h>

#include "screen/control_dispatch_testing.h"
#include "screen/input_gate_facts.h"

namespace qor {
namespace {

using testing::FakeControlHost;

struct Facts {
    bool paused = false;
    bool verified = true;
    bool installed = false;
    bool helper = false;
    bool local_confirmation() const { return paused; }
    bool connection_verified() const { return verified; }
    bool expected_host_image() const { return installed; }
    bool uac_helper_connected() const { return helper; }
};

const char* kToken = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";

Json tools_request(const char* id = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", const char* operation = "capabilities") {
    return Json{{"kind", "screen.options"},
                {"supportTools230", Json{{"operation", operation}, {"id", id}}},
                {"expectedDesktop", "normal"},
                {"captureToken", kToken}};
}

TEST(ControlRoute, FirstMatchingRowWins) {
    const Json chat = Json{{"chat211", Json::Members{}}};
    struct Case {
        const char* name;
        Json payload;
        Facts facts;
        ControlRoute route;
    } cases[] = {
        {"tools before chat", Json{{"kind", "screen.options"}, {"supportTools230", 1}, {"chat211", 1}}, {},
         ControlRoute::support_tools},
        {"preview", Json{{"kind", "screen.options"}, {"monitorPreview2211", true}}, {}, ControlRoute::monitor_preview},
        {"close", Json{{"kind", "screen.options"}, {"supportClose211", 1}}, {}, ControlRoute::support_close},
        {"chat under any kind", Json{{"kind", "input"}, {"chat211", 1}}, {}, ControlRoute::chat},
        {"chat without kind", chat, {}, ControlRoute::chat},
        {"paused: tools still pass", Json{{"kind", "screen.options"}, {"supportTools230", 1}}, {.paused = true},
         ControlRoute::support_tools},
        {"paused: preview still passes", Json{{"kind", "screen.options"}, {"monitorPreview2211", false}},
         {.paused = true}, ControlRoute::monitor_preview},
        {"paused: chat still passes", chat, {.paused = true}, ControlRoute::chat},
        {"paused: keys.release passes", Json{{"kind", "keys.release"}}, {.paused = true}, ControlRoute::keys_release},
        {"paused: mouse dropped", Json{{"kind", "mouse.move"}}, {.paused = true}, ControlRoute::paused},
        {"paused: clipboard dropped", Json{{"kind", "clipboard.get"}}, {.paused = true}, ControlRoute::paused},
        {"paused: options dropped", Json{{"kind", "screen.options"}, {"perf208", true}}, {.paused = true},
         ControlRoute::paused},
        {"ack", Json{{"kind", "screen.options"}, {"clarity210Ack", 1}}, {}, ControlRoute::frame_ack},
        {"end decision", Json{{"kind", "screen.options"}, {"supportEndDecision209", 1}}, {},
         ControlRoute::end_decision},
        {"hello", Json{{"kind", "clipboard.hello"}}, {}, ControlRoute::clipboard_hello},
        {"hello unverified", Json{{"kind", "clipboard.hello"}}, {.verified = false},
         ControlRoute::clipboard_unverified},
        {"copy", Json{{"kind", "clipboard.copy"}}, {}, ControlRoute::clipboard_request},
        {"get", Json{{"kind", "clipboard.get"}}, {}, ControlRoute::clipboard_request},
        {"paste", Json{{"kind", "clipboard.paste"}}, {}, ControlRoute::clipboard_request},
        {"unknown clipboard kind", Json{{"kind", "clipboard.cut"}}, {}, ControlRoute::ignored},
        {"bare clipboard prefix", Json{{"kind", "clipboard."}}, {}, ControlRoute::ignored},
        {"other options", Json{{"kind", "screen.options"}, {"qualityMode", 2}}, {}, ControlRoute::screen_options},
        {"udp.ready", Json{{"kind", "udp.ready"}}, {}, ControlRoute::udp_ready},
        {"udp.frame.received", Json{{"kind", "udp.frame.received"}}, {}, ControlRoute::udp_frame_received},
        {"force tcp", Json{{"kind", "screen.force_tcp"}}, {}, ControlRoute::force_tcp},
        {"monitor.select", Json{{"kind", "monitor.select"}}, {}, ControlRoute::monitor_select},
        {"mouse", Json{{"kind", "mouse.wheel"}}, {}, ControlRoute::input},
        {"key.up", Json{{"kind", "key.up"}}, {}, ControlRoute::input},
        {"key.shortcut is the host's own", Json{{"kind", "key.shortcut"}}, {}, ControlRoute::ignored},
        {"installed without broker", Json{{"kind", "mouse.move"}}, {.installed = true},
         ControlRoute::input_restricted},
        {"installed with broker", Json{{"kind", "key.down"}}, {.installed = true, .helper = true},
         ControlRoute::input},
        {"kind not a string", Json{{"kind", 5}}, {}, ControlRoute::ignored},
        {"not an object", Json("mouse.move"), {}, ControlRoute::ignored},
    };
    for (const Case& c : cases) {
        Facts facts = c.facts;
        EXPECT_EQ(route_control_payload(c.payload, facts), c.route) << c.name;
    }
}

TEST(ControlDispatch, NothingRunsOutsideALiveSession) {
    for (const bool live : {false, true}) {
        FakeControlHost host;
        host.live = live;
        host.shutting = live;  // live but shutting down
        dispatch_control(host, Json{{"kind", "udp.ready"}}, host.stamp);
        dispatch_control(host, Json{{"kind", "clipboard.hello"}, {"token", "t"}}, host.stamp);
        EXPECT_FALSE(host.udp_ready);
        EXPECT_TRUE(host.sent.empty());
    }
}

TEST(ControlDispatch, OneSupportToolsRequestInFlight) {
    FakeControlHost host;
    dispatch_control(host, tools_request(), host.stamp);
    dispatch_control(host, tools_request(), host.stamp);
    EXPECT_EQ(host.posted, std::vector<std::string>{"tools"});
    EXPECT_TRUE(host.tools_pending.load());
    EXPECT_TRUE(host.sent.empty()) << "a dropped request is not answered";

    // The UI thread took it: the next one is posted.
    host.tools_pending = false;
    dispatch_control(host, tools_request(), host.stamp);
    EXPECT_EQ(host.posted.size(), 2u);
}

TEST(ControlDispatch, FailedPostFreesTheSlot) {
    FakeControlHost host;
    host.post_result = false;
    dispatch_control(host, tools_request(), host.stamp);
    EXPECT_FALSE(host.tools_pending.load());
    host.post_result = true;
    dispatch_control(host, tools_request(), host.stamp);
    EXPECT_EQ(host.posted.size(), 2u);
}

TEST(ControlDispatch, SupportToolsNeedAParsedRequestOfTheCurrentBinding) {
    FakeControlHost host;
    dispatch_control(host, tools_request("short"), host.stamp);
    EXPECT_TRUE(host.posted.empty());
    host.bound = false;
    dispatch_control(host, tools_request(), host.stamp);
    EXPECT_TRUE(host.posted.empty());
    EXPECT_FALSE(host.tools_pending.load());
}

TEST(ControlDispatch, EndDecisionIsPostedOnceWithoutBindingCheck) {
    FakeControlHost host;
    host.bound = false;
    const Json decision{{"kind", "screen.options"},
                        {"supportEndDecision209",
                         Json{{"decision", "end"},
                              {"promptId", "0123456789abcdef0123456789abcdef"},
                              {"requestId", "r-1"},
                              {"sessionId", "s-1"}}},
                        {"expectedDesktop", "normal"},
                        {"captureToken", std::string(64, 'a')}};
    dispatch_control(host, decision, host.stamp);
    dispatch_control(host, decision, host.stamp);
    EXPECT_EQ(host.posted, std::vector<std::string>{"end_decision"});
    dispatch_control(host, Json{{"kind", "screen.options"}, {"supportEndDecision209", "end"}}, host.stamp);
    EXPECT_EQ(host.posted.size(), 1u);
}

TEST(ControlDispatch, ClipboardHelloEchoesAtMost64BytesOverAVerifiedLink) {
    FakeControlHost host;
    host.bound = false;  // no binding check for the hello
    dispatch_control(host, Json{{"kind", "clipboard.hello"}, {"token", std::string(100, 'x')}}, host.stamp);
    dispatch_control(host, Json{{"kind", "clipboard.hello"}}, host.stamp);
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0], (Json{{"kind", "clipboard.ready"}, {"version", 1}, {"token", std::string(64, 'x')}}));
    EXPECT_EQ(host.sent[1].get("token"), Json(""));

    host.verified = false;
    dispatch_control(host, Json{{"kind", "clipboard.hello"}, {"token", "t"}}, host.stamp);
    EXPECT_EQ(host.sent.size(), 2u);
}

TEST(ControlDispatch, UdpSignals) {
    FakeControlHost host;
    dispatch_control(host, Json{{"kind", "udp.ready"}}, host.stamp);
    dispatch_control(host, Json{{"kind", "udp.frame.received"}}, host.stamp);
    EXPECT_TRUE(host.udp_ready);
    EXPECT_EQ(host.udp_last_activity, 1'000'000u);
    dispatch_control(host, Json{{"kind", "screen.force_tcp"}}, host.stamp);
    EXPECT_EQ(host.udp_last_activity, 0u);
}

TEST(ControlDispatch, InstalledHostWithoutBrokerRefusesInputAloud) {
    FakeControlHost host;
    host.platform_.expected_image = true;
    host.show_picture({0, 0, 0, 1920, 1080});
    dispatch_control(host, host.picture_payload("mouse.move", Json{{"x", 10}, {"y", 10}}), host.stamp);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0], (Json{{"kind", "screen.input.state"},
                                  {"restricted", true},
                                  {"message", "관리자 화면 보조서비스 연결 확인 필요 · Host를 다시 실행해 주세요"}}));
    EXPECT_TRUE(host.platform_.mouse.empty());
}

TEST(ControlDispatch, TheInstallationIsLookedUpOnceAShortWhile) {
    FakeControlHost host;
    host.show_picture({0, 0, 0, 1920, 1080});
    const auto move = [&] { dispatch_control(host, host.picture_payload("mouse.move"), host.stamp); };
    for (int i = 0; i < 20; ++i) move();
    EXPECT_EQ(host.platform_.image_lookups, 1);
    EXPECT_EQ(host.platform_.mouse.size(), 20u);
    host.platform_.now_ms += kInputFactsMaxAgeMs - 1;
    move();
    EXPECT_EQ(host.platform_.image_lookups, 1);

    host.platform_.expected_image = true;
    host.platform_.now_ms += 1;
    move();
    move();
    EXPECT_EQ(host.platform_.image_lookups, 2);
    EXPECT_EQ(host.sent_of("screen.input.state").size(), 2u) << "an installed host without its broker";
    EXPECT_EQ(host.platform_.mouse.size(), 21u);

    // The broker carries the input: the installation is not asked about.
    host.helper = true;
    host.platform_.now_ms += kInputFactsMaxAgeMs;
    move();
    EXPECT_EQ(host.platform_.image_lookups, 2);
}

TEST(ControlDispatch, FrameAckIsCheckedUnderTheScreenLock) {
    FakeControlHost host;
    dispatch_control(host, Json{{"kind", "screen.options"}, {"clarity210Ack", Json::Members{}}}, host.stamp);
    EXPECT_EQ(host.acks_applied, 1);
    host.confirming = true;
    dispatch_control(host, Json{{"kind", "screen.options"}, {"clarity210Ack", Json::Members{}}}, host.stamp);
    EXPECT_EQ(host.acks_applied, 1);
}

TEST(LocalConfirmation, OpeningReleasesKeysThenTellsTheOperator) {
    FakeControlHost host;
    host.show_picture({0, 0, 0, 1920, 1080});
    host.keys.inject(0x41, 0x1E, false, false);
    host.keys.inject(0x25, 0x4B, true, false);
    host.sink.sent.clear();
    host.sink.on_key = [&](const testing::SentKey&) {
        EXPECT_TRUE(host.sent_of("screen.file.confirmation").empty()) << "keys go up before the message";
    };
    const std::uint64_t epoch = host.capture_shared.capture_state.epoch;

    set_local_confirmation(host, true, "고객이 파일 수신 또는 보낼 파일을 확인하고 있습니다.");
    EXPECT_TRUE(host.confirming.load());
    EXPECT_EQ(host.sink.sent, (std::vector<testing::SentKey>{{0x25, 0, kKeyFlagUp | kKeyFlagExtended},
                                                             {0x41, 0, kKeyFlagUp}}));
    EXPECT_EQ(host.sent, (std::vector<Json>{Json{{"kind", "screen.file.confirmation"},
                                                 {"message", "고객이 파일 수신 또는 보낼 파일을 확인하고 있습니다."}}}));
    EXPECT_GT(host.capture_shared.capture_state.epoch, epoch) << "input prepared before the dialog is refused";

    // While it is open, input is dropped.
    host.show_picture({0, 0, 0, 1920, 1080});
    dispatch_control(host, host.picture_payload("mouse.move"), host.stamp);
    EXPECT_TRUE(host.platform_.mouse.empty());

    set_local_confirmation(host, false, "");
    EXPECT_FALSE(host.confirming.load());
    EXPECT_EQ(host.sent.size(), 1u) << "closing sends nothing";
}

TEST(LocalConfirmation, OutsideASessionOnlyPausesAndResets) {
    FakeControlHost host;
    host.live = false;
    set_local_confirmation(host, true, "x");
    EXPECT_TRUE(host.confirming.load());
    EXPECT_EQ(host.capture_resets, 1);
    EXPECT_TRUE(host.sent.empty());
}

}  // namespace
}  // namespace qor
