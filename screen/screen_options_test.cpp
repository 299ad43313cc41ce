#include "screen/screen_options.h"

#include <gtest/gtest.h>

#include "screen/control_dispatch.h"
#include "screen/control_dispatch_testing.h"

namespace qor {
namespace {

using testing::FakeControlHost;

const Json kApplied{{"kind", "screen.options.applied"}};

class ScreenOptionsTest : public ::testing::Test {
protected:
    ScreenOptionsTest() { host.show_picture({0, 0, 0, 1920, 1080}); }
    // Sends `members` as one "screen.options"; true when it was answered.
    bool options(Json members) {
        const std::size_t before = host.sent.size();
        members["kind"] = Json("screen.options");
        dispatch_control(host, members, host.stamp);
        return host.sent.size() == before + 1 && host.sent.back() == kApplied;
    }
    Json bound(Json members) { return host.picture_payload("screen.options", std::move(members)); }
    FakeControlHost host;
};

TEST_F(ScreenOptionsTest, MalformedOptionsAreRefusedSilently) {
    const std::string token = host.capture_shared.capture_token;
    struct Case {
        const char* name;
        Json payload;
    } refused[] = {
        {"clarity210 without perf208",
         Json{{"clarity210", true}, {"perf208", false}, {"rdpPointer", false}, {"expectedDesktop", "normal"},
              {"captureToken", token}}},
        {"clarity210 without rdpPointer",
         Json{{"clarity210", false}, {"perf208", false}, {"expectedDesktop", "normal"}, {"captureToken", token}}},
        {"perf208 not a boolean",
         Json{{"perf208", 1}, {"rdpPointer", false}, {"expectedDesktop", "normal"}, {"captureToken", token}}},
        {"perf208 for the secure desktop",
         Json{{"perf208", true}, {"rdpPointer", false}, {"expectedDesktop", "uac"}, {"captureToken", token}}},
        {"refresh not a boolean", Json{{"refresh", 1}}},
        {"refresh at 25 fps without clarity210",
         Json{{"refresh", true}, {"rdpPointer", false}, {"expectedDesktop", "normal"}, {"captureToken", token},
              {"qualityMode", 1}, {"fps", 25}}},
        {"refresh quality 3",
         Json{{"refresh", true}, {"rdpPointer", false}, {"expectedDesktop", "normal"}, {"captureToken", token},
              {"qualityMode", 3}, {"fps", 10}}},
        {"rdpPointer without token", Json{{"rdpPointer", true}, {"expectedDesktop", "normal"}}},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(options(c.payload)) << c.name;
        EXPECT_TRUE(host.sent.empty()) << c.name;
        EXPECT_EQ(host.quality, 1) << c.name;
        EXPECT_EQ(host.capture_resets, 0) << c.name;
    }
}

TEST_F(ScreenOptionsTest, RefreshAt25FpsNeedsClarity210) {
    Json refresh = bound(Json{{"refresh", true}, {"rdpPointer", false}, {"qualityMode", 2}, {"fps", 25},
                              {"clarity210", true}, {"perf208", true}});
    host.platform_.now_ms = 5;
    host.udp_last_activity = 77;
    EXPECT_TRUE(options(refresh));
    EXPECT_EQ(host.fps, 25);
    EXPECT_EQ(host.quality, 2);
    EXPECT_TRUE(host.clarity);
    EXPECT_TRUE(host.perf);
    EXPECT_EQ(host.capture_resets, 1);
    EXPECT_EQ(host.udp_last_activity, 0u) << "frames leave UDP after a refresh";
}

TEST_F(ScreenOptionsTest, QualityIsClampedAndAChangeResetsThePicture) {
    EXPECT_TRUE(options(bound(Json{{"perf208", true}, {"rdpPointer", false}, {"qualityMode", 7}})));
    EXPECT_EQ(host.quality, 2);
    EXPECT_TRUE(host.perf);
    EXPECT_EQ(host.capture_resets, 1);
    EXPECT_EQ(host.fps, 10) << "fps absent reads as 10";

    // The same options again: nothing changed, nothing reset; a new rate
    // alone resets nothing either.
    host.show_picture({0, 0, 0, 1920, 1080});
    EXPECT_TRUE(options(bound(Json{{"perf208", true}, {"rdpPointer", false}, {"qualityMode", 2}, {"fps", 99}})));
    EXPECT_EQ(host.fps, 20);
    EXPECT_EQ(host.capture_resets, 1);
    EXPECT_TRUE(options(bound(Json{{"perf208", true}, {"rdpPointer", false}, {"qualityMode", 1e12}})));
    EXPECT_EQ(host.quality, 2) << "a huge quality is clamped to the top, not read as the bottom";
}

TEST_F(ScreenOptionsTest, Perf208OffSwitchesClarity210Off) {
    host.clarity = true;
    host.perf = true;
    EXPECT_TRUE(options(Json{{"qualityMode", 1}, {"fps", 30}}));
    EXPECT_TRUE(host.clarity) << "stays on without a perf208 member";
    EXPECT_EQ(host.fps, 30);
    EXPECT_TRUE(options(bound(Json{{"perf208", false}, {"rdpPointer", false}, {"fps", 30}})));
    EXPECT_FALSE(host.clarity);
    EXPECT_FALSE(host.perf);
    EXPECT_EQ(host.fps, 20);
}

TEST_F(ScreenOptionsTest, APerf208ChangeOnTheDirectRouteResetsThePeersScreen) {
    host.route_value = kControlRouteDirect;
    EXPECT_TRUE(options(bound(Json{{"perf208", true}, {"rdpPointer", false}})));
    EXPECT_EQ(host.peer_screen_resets, 1);
    host.show_picture({0, 0, 0, 1920, 1080});
    host.route_value = kControlRouteRelay;
    EXPECT_TRUE(options(bound(Json{{"perf208", true}, {"rdpPointer", false}})));
    EXPECT_EQ(host.peer_screen_resets, 1);
}

TEST_F(ScreenOptionsTest, RdpPointerBelongsToTheRunningPictureOfThisSession) {
    Json old_picture = bound(Json{{"rdpPointer", true}, {"qualityMode", 2}});
    host.show_picture({0, 0, 0, 1920, 1080});
    EXPECT_FALSE(options(old_picture));
    EXPECT_EQ(host.quality, 1) << "nothing changed, the quality mode included";
    EXPECT_FALSE(host.scope.rdpPointer);

    EXPECT_TRUE(options(bound(Json{{"rdpPointer", true}})));
    EXPECT_TRUE(host.scope.rdpPointer);
    EXPECT_EQ(host.capture_resets, 1) << "once: the unchanged quality mode does not reset again";

    host.show_picture({0, 0, 0, 1920, 1080});
    host.scope.bind("s-other", 7);
    EXPECT_FALSE(options(bound(Json{{"rdpPointer", false}})));
    host.scope.bind(host.stamp.sessionId, host.stamp.session_serial);
    EXPECT_FALSE(host.scope.rdpPointer) << "every session starts with the option off";
    host.confirming = true;
    EXPECT_FALSE(apply_rdp_pointer(host, bound(Json{{"rdpPointer", true}}), host.stamp, true));
    host.confirming = false;
    EXPECT_FALSE(apply_rdp_pointer(host, bound(Json{{"rdpPointer", true}}), host.stamp, false));
    EXPECT_TRUE(apply_rdp_pointer(host, bound(Json::Members{}), host.stamp, false)) << "absent member";
}

TEST_F(ScreenOptionsTest, MonitorSelectStoresTheClampedIndex) {
    dispatch_control(host, Json{{"kind", "monitor.select"}, {"index", 99}}, host.stamp);
    EXPECT_EQ(host.selected, 15);
    EXPECT_EQ(host.capture_resets, 1);
    EXPECT_TRUE(host.monitor_list_pending);
    EXPECT_EQ(host.indicator_placements, 1);

    host.monitor_list_pending = false;
    dispatch_control(host, Json{{"kind", "monitor.select"}, {"index", 15}}, host.stamp);
    EXPECT_EQ(host.capture_resets, 1) << "the selected monitor again resets nothing";
    EXPECT_TRUE(host.monitor_list_pending) << "but the list is announced again";

    dispatch_control(host, Json{{"kind", "monitor.select"}, {"index", 3e9}}, host.stamp);
    EXPECT_EQ(host.selected, 15);
    dispatch_control(host, Json{{"kind", "monitor.select"}, {"index", -2}}, host.stamp);
    EXPECT_EQ(host.selected, 0);
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(ScreenOptionsTest, MonitorPreviewShapeAndAnswers) {
    const auto preview = [&](Json members) {
        members["kind"] = Json("screen.options");
        const std::size_t before = host.sent.size();
        dispatch_control(host, members, host.stamp);
        return host.sent.size() == before ? Json() : host.sent.back();
    };
    const Json granted{{"kind", "screen.options.applied"}, {"monitorPreview2211", true}};
    const Json stopped{{"kind", "screen.options.applied"}, {"monitorPreview2211", false}};

    EXPECT_EQ(preview(Json{{"monitorPreview2211", false}}), stopped);
    EXPECT_EQ(preview(Json{{"monitorPreview2211", true}, {"expectedDesktop", "normal"}}), Json()) << "3 members";
    EXPECT_EQ(preview(Json{{"monitorPreview2211", true}}), Json());
    EXPECT_EQ(preview(bound(Json{{"monitorPreview2211", 1}})), Json());

    host.route_value = kControlRouteDirect;
    EXPECT_EQ(preview(bound(Json{{"monitorPreview2211", true}})), granted);
    EXPECT_TRUE(host.preview_stream.preview_pending.load());
    ASSERT_TRUE(host.preview_stream.preview_binding.has_value());
    EXPECT_EQ(host.preview_stream.preview_binding->sessionId, "s-1");
    EXPECT_EQ(host.preview_stream.preview_token, host.capture_shared.capture_token);
    EXPECT_EQ(host.preview_stream.preview_route.load(), 1u);
    EXPECT_EQ(host.preview_stream.preview_connection_generation.load(), 3u);
    EXPECT_EQ(host.preview_stream.preview_direct_generation.load(), 5u);
    EXPECT_EQ(host.preview_stream.preview_geometry(), (ScreenGeometry{0, 0, 0, 1920, 1080}));

    EXPECT_EQ(preview(bound(Json{{"monitorPreview2211", false}})), stopped);
    EXPECT_FALSE(host.preview_stream.preview_pending.load());

    // While a local confirmation is open a start is not answered.
    host.confirming = true;
    EXPECT_EQ(preview(bound(Json{{"monitorPreview2211", true}})), Json());
    EXPECT_FALSE(host.preview_stream.preview_pending.load());
    host.confirming = false;
    // Nor for another picture or binding.
    Json stale = bound(Json{{"monitorPreview2211", true}});
    stale["captureToken"] = Json(std::string(64, 'z'));
    EXPECT_EQ(preview(stale), Json());
    host.bound = false;
    EXPECT_EQ(preview(Json{{"monitorPreview2211", false}}), Json());
}

}  // namespace
}  // namespace qor
