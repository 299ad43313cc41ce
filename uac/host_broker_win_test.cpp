// The host's screen sender and control dispatcher against a scripted broker
// on a real pipe, through the real broker client.
#include <gtest/gtest.h>

#include "screen/capture_win.h"
#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"
#include "screen/screen_sender_loop.h"
#include "screen/screen_sender_testing.h"
#include "uac/broker_client.h"
#include "uac/broker_client_testing.h"
#include "uac/broker_protocol.h"
#include "uac/scripted_broker_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::uac {
namespace {

using testing::reply_frame;
using testing::ScriptedBroker;

// What the desktop worker answers for a capture of the secure desktop.
Json secure_desktop_capture(const Json& request) {
    return Json{{"ok", true},
                {"desktop", "uac"},
                {"jpegBase64", "/9j/4AAQ"},
                {"originalWidth", 64},
                {"originalHeight", 48},
                {"frameWidth", 64},
                {"frameHeight", 48},
                {"monitorIndex", request.get("monitorIndex")},
                {"bounds", Json{{"left", 0}, {"top", 0}, {"width", 64}, {"height", 48}}},
                {"reason", "ok"},
                {"win32Error", 0}};
}

struct LinkedClient {
    explicit LinkedClient(ScriptedBroker::Script script) : broker(std::move(script)) {
        BrokerClientTesting::adopt_pipe(client, broker.take_client());
    }
    testing::TestTrustFacts facts;
    BrokerClient client{facts.facts};
    ScriptedBroker broker;
};

TEST(HostWithBroker, HelperCaptureBecomesTheOperatorsPicture) {
    LinkedClient link([](const Json& request) { return reply_frame(secure_desktop_capture(request)); });
    qor::testing::FakeScreenHost host;
    host.rounds_left = 2;
    host.helper_flag = true;
    host.helper_connected = true;
    // The secure desktop cannot be captured by the host itself.
    for (int i = 0; i < 2; ++i) host.capture_failures.push_back([] { throw DesktopCaptureError("secure desktop"); });
    host.helper_reply = [&](const Json& request) { return link.client.request(request); };
    ASSERT_TRUE(run_screen_sender(host));

    ASSERT_FALSE(host.frames.empty());
    const Json& frame = host.frames[0];
    EXPECT_EQ(frame.get("desktop").string_or(""), "uac");
    EXPECT_NE(frame.dump().find("/9j/4AAQ"), std::string::npos) << frame.dump();
    const std::vector<Json> requests = link.broker.requests();
    ASSERT_FALSE(requests.empty());
    for (const Json& request : requests) {
        EXPECT_EQ(request.get("type").string_or(""), "capture");
        EXPECT_TRUE(validate_request(request)) << request.dump();
    }
}

// The sender's helper link is the real client's.
class BrokerLinkedScreenHost : public qor::testing::FakeScreenHost {
public:
    explicit BrokerLinkedScreenHost(BrokerClient& client) : client_(client) {}
    bool helper_is_connected() override { return client_.is_connected(); }
    bool helper_connect() override {
        ++helper_connects;
        return client_.connect();
    }

private:
    BrokerClient& client_;
};

TEST(HostWithBroker, ABrokerStoppedMidSessionLeavesTheLocalPictureFlowing) {
    int answered = 0;
    // One secure-desktop capture, then the broker goes away.
    LinkedClient link([&](const Json& request) {
        if (answered++ > 0) return testing::ScriptedAnswer{testing::ScriptedAnswer::Kind::close, {}};
        return reply_frame(secure_desktop_capture(request));
    });
    BrokerLinkedScreenHost host(link.client);
    host.rounds_left = 6;
    host.helper_flag = true;
    for (int i = 0; i < 2; ++i) host.capture_failures.push_back([] { throw DesktopCaptureError("secure desktop"); });
    host.helper_reply = [&](const Json& request) { return link.client.request(request); };
    ASSERT_TRUE(run_screen_sender(host));

    ASSERT_GE(host.frames.size(), 2u);
    EXPECT_EQ(host.frames[0].get("desktop").string_or(""), "uac");
    // After the link broke, the host's own capture is the operator's picture.
    EXPECT_NE(host.frames.back().get("desktop").string_or(""), "uac") << host.frames.back().dump().substr(0, 300);
    EXPECT_FALSE(link.client.is_connected());
    // Reconnects are paced: every round came well within 3 s of the first attempt.
    EXPECT_LE(host.helper_connects, 1);
}

class BrokerControlHost : public qor::testing::FakeControlHost {
public:
    explicit BrokerControlHost(BrokerClient& client) : client_(client) {}
    Json broker_request(const Json& request) override { return client_.request(request); }

private:
    BrokerClient& client_;
};

TEST(HostWithBroker, OperatorInputReachesTheBrokerInItsShape) {
    LinkedClient link([](const Json&) {
        return reply_frame(Json{{"ok", true}, {"handled", true}, {"desktop", "uac"}, {"message", ""}});
    });
    BrokerControlHost host(link.client);
    host.helper = true;
    host.broker_up = true;
    host.show_picture({0, 0, 0, 1280, 800});
    host.capture_shared.capture_desktop = kSecureDesktopFrame;
    dispatch_control(host,
                     host.picture_payload("mouse.down", Json{{"x", 3}, {"y", 4}, {"button", "left"}, {"expectedDesktop", "uac"}}),
                     host.stamp);
    dispatch_control(host, host.picture_payload("key.down", Json{{"vk", 13}, {"scan", 28}, {"extended", false},
                                                                 {"expectedDesktop", "uac"}}),
                     host.stamp);
    const std::vector<Json> requests = link.broker.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const Json& request : requests) {
        EXPECT_EQ(request.get("type").string_or(""), "input");
        EXPECT_EQ(request.get("expectedDesktop").string_or(""), "uac");
        EXPECT_TRUE(validate_request(request)) << request.dump();
    }
    EXPECT_EQ(requests[0].get("payload").get("kind").string_or(""), "mouse.down");
    EXPECT_TRUE(host.platform_.mouse.empty()) << "nothing injected locally";
}

}  // namespace
}  // namespace qor::uac
