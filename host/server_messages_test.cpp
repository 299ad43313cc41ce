// Messages the host builds for the server and the member checks of what it
// reads from it.
#include <gtest/gtest.h>

#include "foundation/json_checks.h"
#include "host/heartbeat.h"
#include "host/server_messages.h"

namespace {

TEST(HostRegister, HasExactlyThirteenMembersWithNumbersWhereVersionsAre) {
    const std::string id(64, 'a'), secret(64, 'b');
    for (const bool resume : {false, true}) {
        const qor::Json m = build_host_register(resume, "고객-PC", id, secret);
        EXPECT_TRUE(qor::has_exactly_keys(
            m, {"type", "protocol", "directTransport", "directRetryVersion", "fileRelayVersion",
                "folderTransferVersion", "fileStatusVersion", "fileControlVersion", "rebootResume", "clientVersion",
                "deviceName", "deviceId", "deviceSecret"}));
        EXPECT_TRUE(m.get("rebootResume").is_number());
        EXPECT_EQ(m.get("rebootResume").int_or(-1), resume ? 1 : 0);
        EXPECT_EQ(m.get("deviceName").string_or(""), "고객-PC");
    }
    // Keys leave in byte order, as the server's strict reader expects.
    EXPECT_EQ(build_host_register(false, "n", "i", "s").dump(),
              R"({"clientVersion":"2.3.9","deviceId":"i","deviceName":"n","deviceSecret":"s","directRetryVersion":1,)"
              R"("directTransport":1,"fileControlVersion":1,"fileRelayVersion":1,"fileStatusVersion":1,)"
              R"("folderTransferVersion":1,"protocol":"vln-remote-v1","rebootResume":0,"type":"host.register"})");
}

TEST(ServerChecks, SupportIdIsThreeDigitsDashThreeDigits) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case c : {Case{"123-456", true}, Case{"000-000", true}, Case{"1234-56", false}, Case{"123456", false},
                         Case{"12a-456", false}, Case{"123-45", false}, Case{"123-4567", false},
                         Case{"123_456", false}, Case{"", false}, Case{"１23-456", false}}) {
        EXPECT_EQ(is_support_id(c.text), c.ok) << c.text;
    }
}

TEST(ServerChecks, DeviceCredentialIsSixtyFourLowerHex) {
    EXPECT_TRUE(is_device_credential(std::string(64, 'f')));
    EXPECT_FALSE(is_device_credential(std::string(64, 'F')));
    EXPECT_FALSE(is_device_credential(std::string(63, 'a')));
    EXPECT_FALSE(is_device_credential(std::string(64, 'a') + "\n"));
    EXPECT_FALSE(is_device_credential(std::string(64, 'g')));
}

TEST(ServerChecks, RebootResumeOfferIsTrueOrOne) {
    EXPECT_TRUE(offers_reboot_resume(qor::Json(true)));
    EXPECT_TRUE(offers_reboot_resume(qor::Json(1)));
    EXPECT_TRUE(offers_reboot_resume(qor::Json::parse("1e0")));
    EXPECT_FALSE(offers_reboot_resume(qor::Json("1")));
    EXPECT_FALSE(offers_reboot_resume(qor::Json(false)));
    EXPECT_FALSE(offers_reboot_resume(qor::Json(0)));
    EXPECT_FALSE(offers_reboot_resume(qor::Json()));
}

TEST(ServerChecks, OperatorListLimitsCopyOnlyTheTwoMembers) {
    const qor::Json reg = qor::Json::parse(R"({"type":"host.registered","supportId":"123-456","maxSessions":3})");
    EXPECT_EQ(operator_list_limits(reg).dump(), R"({"maxSessions":3})");
    EXPECT_EQ(operator_list_limits(qor::Json::parse(R"({"type":"x"})")).dump(), "{}");
}

TEST(ServerChecks, RelayForSession) {
    const qor::Json m = qor::Json{{"type", "relay"}, {"sessionId", "abc"}, {"channel", "control"}};
    EXPECT_TRUE(is_relay_for_session(m, "abc"));
    EXPECT_FALSE(is_relay_for_session(m, "abd"));
    EXPECT_FALSE(is_relay_for_session(m, ""));
    EXPECT_FALSE(is_relay_for_session(qor::Json{{"type", "relay"}, {"sessionId", std::string(129, 'a')}},
                                      std::string(129, 'a')));
    EXPECT_FALSE(is_relay_for_session(qor::Json{{"type", "relayed"}, {"sessionId", "abc"}}, "abc"));
    EXPECT_FALSE(is_relay_for_session(qor::Json{{"type", "relay"}, {"sessionId", 5}}, "5"));
}

TEST(ServerChecks, OnlyAnExactRelayPathReportCounts) {
    EXPECT_TRUE(is_relayed_path_to_relay(qor::Json::parse(R"({"kind":"p2p.path","path":"relay"})")));
    EXPECT_FALSE(is_relayed_path_to_relay(qor::Json::parse(R"({"kind":"p2p.path","path":"direct"})")));
    EXPECT_FALSE(is_relayed_path_to_relay(qor::Json::parse(R"({"kind":"p2p.path","path":"relay","x":1})")));
    EXPECT_FALSE(is_relayed_path_to_relay(qor::Json::parse(R"({"kind":"p2p.path"})")));
}

TEST(MediaChecks, ChannelAndFileKinds) {
    struct Case {
        const char* channel;
        const char* payload;
        MediaCheck expected;
    };
    for (const Case c : {
             Case{"screen", R"({"kind":"screen.frame"})", MediaCheck::pass},
             Case{"control", R"({"kind":"clipboard.ready"})", MediaCheck::pass},
             Case{"control", R"({})", MediaCheck::pass},
             Case{"file", R"({"kind":"screen.frame"})", MediaCheck::bad_channel},
             Case{"Screen", R"({"kind":"x"})", MediaCheck::bad_channel},
             Case{"control", R"({"kind":"file.offer"})", MediaCheck::file_kind},
             Case{"control", R"({"kind":"folder.offer"})", MediaCheck::file_kind},
             Case{"screen", R"({"kind":"file."})", MediaCheck::file_kind},
             Case{"control", R"({"kind":"fileoffer"})", MediaCheck::pass},
             Case{"control", R"({"kind":"folder"})", MediaCheck::pass},
         }) {
        EXPECT_EQ(check_media_payload(c.channel, qor::Json::parse(c.payload)), c.expected) << c.channel << c.payload;
    }
    EXPECT_FALSE(screen_text_fits(0));
    EXPECT_TRUE(screen_text_fits(1));
    EXPECT_TRUE(screen_text_fits(5242880));
    EXPECT_FALSE(screen_text_fits(5242881));
}

TEST(OutgoingMessages, RelayEnvelopesCarryASessionOnlyWhenGiven) {
    const qor::Json payload{{"kind", "p2p.path"}, {"path", "relay"}};
    EXPECT_EQ(build_relay_envelope("control", payload, "").dump(),
              R"({"channel":"control","payload":{"kind":"p2p.path","path":"relay"},"type":"relay"})");
    EXPECT_TRUE(qor::has_exactly_keys(build_relay_envelope("screen", payload, "s1"),
                                      {"channel", "payload", "sessionId", "type"}));
}

TEST(OutgoingMessages, MonitorListAnnouncesEveryCapability) {
    const qor::Json list = build_monitor_list(
        {{"모니터 1", 0, 0, 1920, 1080, true}, {"모니터 2", -1280, 100, 1280, 1024, false}}, 1);
    EXPECT_EQ(list.as_object().size(), 12u);
    for (const char* flag : {"screenRefresh", "perf208", "supportEndConfirm209", "clarity210", "hostClose211",
                             "chat211", "monitorPreview2211", "supportTools230"}) {
        EXPECT_EQ(list.get(flag), qor::Json(true)) << flag;
    }
    EXPECT_EQ(list.get("hostVersion230").string_or(""), "2.3.9");
    EXPECT_EQ(list.get("selected").int_or(-1), 1);
    ASSERT_EQ(list.get("monitors").as_array().size(), 2u);
    const qor::Json& second = list.get("monitors").as_array()[1];
    EXPECT_TRUE(qor::has_exactly_keys(second, {"index", "name", "left", "top", "width", "height", "primary"}));
    EXPECT_EQ(second.dump(),
              R"({"height":1024,"index":1,"left":-1280,"name":"모니터 2","primary":false,"top":100,"width":1280})");
    EXPECT_TRUE(build_monitor_list({}, 0).get("monitors").is_array());
}

TEST(OutgoingMessages, PathReports) {
    EXPECT_EQ(build_path_report(1).get("path").string_or(""), "direct");
    EXPECT_EQ(build_path_report(0).get("path").string_or(""), "negotiating");
    EXPECT_EQ(build_path_report(2).get("path").string_or(""), "relay");
    EXPECT_EQ(build_path_report(3).get("path").string_or(""), "relay");
}

TEST(Heartbeat, SilenceIsCountedFromTheLastPong) {
    using qor::host::wan::pong_overdue;
    EXPECT_FALSE(pong_overdue(1000 + 44999, 1000));
    EXPECT_TRUE(pong_overdue(1000 + 45000, 1000));
    EXPECT_FALSE(pong_overdue(500, 1000));  // a stamp ahead of the clock is no silence
    qor::host::wan::Heartbeat beat(7, 1000);
    EXPECT_FALSE(beat.stopped.load());
    beat.stop();
    beat.stop();
    EXPECT_TRUE(beat.stopped.load());
}

}  // namespace
