// The control channel end to end: a HostApp in this process registers with
// the development support server, a support session starts on the session
// road, the screen sender announces its picture, and the scripted operator
// relays mouse, key, clipboard and support-tools payloads that name that
// picture. What reaches the desktop is read back from the X side; what the
// host answers is read from the server's record of the host's lines.
// Run by control_dispatch_desk.sh --devserver on a display of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/utilities.h"
#include "host/server_tests/server_harness.h"
#include "screen/control_dispatch_desk_testing_win.h"

namespace {

using namespace host_server;
using namespace qor::desk;
using qor::Json;

class RoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { runtime_ = new qor::NetworkRuntime(); }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(unix_work_folder().empty()) << "run through control_dispatch_desk.sh";
        control = std::make_unique<DevControl>();
        control->command(Json{{"type", "dev.session.config"},
                              {"autoAccept", false},
                              {"directTransport", false},
                              {"started", Json(Json::Members{})},
                              {"register", "normal"},
                              {"pings", "answer"}});
        const std::uint64_t start = control->last_seq();
        host = std::make_unique<HostUnderTest>();
        host->start();
        control->wait_line("host.register", start);
        ASSERT_TRUE(host->pump_until([&] { return host->app.registered.load(); }));

        const std::uint64_t before_request = control->last_seq();
        ASSERT_TRUE(host->request_operator(kOperatorId));
        control->wait_line("host.request", before_request);
        ASSERT_TRUE(host->pump_until([&] { return host->count(UiEventKind::request_accepted) > 0; }));
        const std::uint64_t before_accept = control->last_seq();
        control->command(Json{{"type", "dev.session.accept"}});
        control->wait_line("session.accept", before_accept);
        ASSERT_TRUE(host->pump_until([&] { return host->count(UiEventKind::session_started) > 0; }));

        // The operator learns the picture from the host's announcement and
        // the frames that follow it.
        const Json state = wait_payload("screen.capture.state", before_accept, [](const Json& p) {
            return p.get("state").string_or("") == "ready";
        });
        token = state.get("captureToken").string_or("");
        ASSERT_EQ(token.size(), 64u);
        ASSERT_TRUE(host->pump_until([&] {
            std::lock_guard lock(host->app.screen_state_mutex);
            return host->app.capture_desktop.load() == qor::kNormalDesktopFrame && host->app.capture_token == token;
        }));
    }

    void TearDown() override {
        host.reset();
        EXPECT_TRUE(control->violations().as_array().empty()) << control->violations().dump();
    }

    // Relays a payload to the host as the operator, bound to the picture.
    void relay(Json payload) {
        if (!payload.contains("expectedDesktop")) payload["expectedDesktop"] = Json("normal");
        if (!payload.contains("captureToken")) payload["captureToken"] = Json(token);
        control->command(Json{{"type", "dev.session.relay"}, {"channel", "control"}, {"payload", std::move(payload)}});
    }

    // The next control payload of `kind` the host relayed after seq `after`
    // that satisfies `accept`; null when none came in time. The host's own
    // window keeps being served meanwhile (tool requests run on it).
    template <class Accept>
    Json wait_payload(const std::string& kind, std::uint64_t after, Accept&& accept) {
        for (int round = 0; round < 200; ++round) {
            const Json line = control->find_line("relay", after, 100);
            if (line.is_null()) {
                host->pump_for(20);
                continue;
            }
            after = static_cast<std::uint64_t>(line.get("seq").number_or(0));
            const Json& payload = line.get("message").get("payload");
            if (payload.get("kind").string_or("") == kind && accept(payload)) return payload;
        }
        ADD_FAILURE() << "the host sent no " << kind;
        return Json();
    }
    Json wait_payload(const std::string& kind, std::uint64_t after) {
        return wait_payload(kind, after, [](const Json&) { return true; });
    }

    Json tools(const std::string& id, const char* operation) {
        const std::uint64_t after = control->last_seq();
        relay(Json{{"kind", "screen.options"}, {"supportTools230", Json{{"operation", operation}, {"id", Json(id)}}}});
        return wait_payload("screen.options.applied", after, [&](const Json& p) {
                   return p.get("supportTools230").get("id").string_or("") == id;
               })
            .get("supportTools230");
    }

    bool pointer_reaches(std::pair<int, int> point) {
        for (int i = 0; i < 30; ++i) {
            host->pump_for(50);
            if (x_pointer() == point) return true;
        }
        return false;
    }

    std::unique_ptr<DevControl> control;
    std::unique_ptr<HostUnderTest> host;
    std::string token;

private:
    static qor::NetworkRuntime* runtime_;
};
qor::NetworkRuntime* RoadTest::runtime_ = nullptr;

TEST_F(RoadTest, OperatorInputMovesThePointerOnlyForTheRunningPicture) {
    relay(Json{{"kind", "mouse.move"}, {"x", -5}, {"y", 100000}});
    EXPECT_TRUE(pointer_reaches({0, 799})) << "monitor pixels, clamped to the monitor";
    relay(Json{{"kind", "mouse.move"}, {"x", 1e12}, {"y", 300}});
    EXPECT_TRUE(pointer_reaches({1279, 300}));

    relay(Json{{"kind", "mouse.move"}, {"x", 10}, {"y", 10}, {"captureToken", std::string(64, 'f')}});
    relay(Json{{"kind", "mouse.move"}, {"x", 10}, {"y", 10}, {"captureToken", token.substr(1)}});
    host->pump_for(500);
    EXPECT_EQ(x_pointer(), (std::pair<int, int>{1279, 300}));
}

TEST_F(RoadTest, HeldKeysAreReleasedOnRequestAndWhenTheConnectionDrops) {
    relay(Json{{"kind", "key.down"}, {"vk", VK_SHIFT}});
    ASSERT_TRUE(host->pump_until([] { return key_is_down(VK_SHIFT); }, 5000));
    relay(Json{{"kind", "keys.release"}});
    EXPECT_TRUE(host->pump_until([] { return !key_is_down(VK_SHIFT); }, 5000));

    relay(Json{{"kind", "key.down"}, {"vk", VK_SHIFT}});
    ASSERT_TRUE(host->pump_until([] { return key_is_down(VK_SHIFT); }, 5000));
    control->command(Json{{"type", "dev.session.drop"}});
    EXPECT_TRUE(host->pump_until([] { return !key_is_down(VK_SHIFT); }, 10000)) << "the lost connection lets go";
}

TEST_F(RoadTest, ClipboardRoundTripsWithTheXSelection) {
    std::uint64_t after = control->last_seq();
    relay(Json{{"kind", "clipboard.hello"}, {"token", std::string(100, 'h')}});
    EXPECT_EQ(wait_payload("clipboard.ready", after),
              (Json{{"kind", "clipboard.ready"}, {"version", 1}, {"token", std::string(64, 'h')}}));

    set_x_clipboard("운영자에게 보낼 글");
    after = control->last_seq();
    relay(Json{{"kind", "clipboard.get"}, {"token", "get-1"}});
    EXPECT_EQ(wait_payload("clipboard.result", after),
              (Json{{"kind", "clipboard.result"}, {"token", "get-1"}, {"ok", true}, {"text", "운영자에게 보낼 글"}}));

    host->pump_for(250);  // requests are at least 200 ms apart
    after = control->last_seq();
    relay(Json{{"kind", "clipboard.paste"}, {"token", "paste-1"}, {"text", "고객 PC에 붙일 글"}});
    EXPECT_EQ(wait_payload("clipboard.result", after),
              (Json{{"kind", "clipboard.result"}, {"token", "paste-1"}, {"ok", true}}));
    EXPECT_EQ(x_clipboard(), "고객 PC에 붙일 글");

    // A request for an old picture is answered, with nothing in it.
    host->pump_for(250);
    after = control->last_seq();
    relay(Json{{"kind", "clipboard.get"}, {"token", "get-2"}, {"captureToken", std::string(64, 'f')}});
    EXPECT_EQ(wait_payload("clipboard.result", after),
              (Json{{"kind", "clipboard.result"}, {"token", "get-2"}, {"ok", false}}));
}

TEST_F(RoadTest, SupportToolsAnswerThroughTheWindowThread) {
    const std::string id = "ROAD0000000000000000000000000001";
    EXPECT_EQ(tools(id, "device_manager"), (Json{{"id", Json(id)}, {"operation", "device_manager"}, {"ok", false},
                                                  {"status", "launch_failed"}, {"sasAvailable", false},
                                                  {"nativeCode", ERROR_FILE_NOT_FOUND}}));
    EXPECT_EQ(tools(id, "device_manager").get("status"), Json("duplicate"));
    EXPECT_EQ(tools("ROAD0000000000000000000000000002", "capabilities").get("status"), Json("helper_unavailable"));
}

TEST_F(RoadTest, LocalConfirmationPausesInputAndTellsTheOperator) {
    const std::uint64_t after = control->last_seq();
    host->app.set_local_confirmation(true, L"고객이 원격지원 진단을 확인하고 있습니다.");
    EXPECT_EQ(wait_payload("screen.file.confirmation", after),
              (Json{{"kind", "screen.file.confirmation"}, {"message", "고객이 원격지원 진단을 확인하고 있습니다."}}));
    relay(Json{{"kind", "mouse.move"}, {"x", 321}, {"y", 123}});
    host->pump_for(500);
    EXPECT_NE(x_pointer(), (std::pair<int, int>{321, 123}));
    host->app.set_local_confirmation(false, L"");
}

}  // namespace
