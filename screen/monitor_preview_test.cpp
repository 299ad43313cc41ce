#include "screen/monitor_preview.h"

#include <gtest/gtest.h>

#include <functional>

namespace qor {
namespace {

TEST(MonitorPreview, OrderHoldsTheBaseAndTheLowestOthers) {
    EXPECT_EQ(preview_monitor_order(3, 6), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(preview_monitor_order(0, 6), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(preview_monitor_order(1, 2), (std::vector<int>{1, 0}));
    EXPECT_TRUE(preview_monitor_order(2, 2).empty());
    EXPECT_TRUE(preview_monitor_order(0, 17).empty());
    EXPECT_TRUE(preview_monitor_order(0, 0).empty());
}

TEST(MonitorPreview, ThumbnailsOnlyFromTheListedMonitorAndSmall) {
    EncodedImage t;
    t.monitor_index = 1;
    t.monitor_rect = ScreenRect{1920, 0, 3840, 1080};
    t.frame_width = 160;
    t.frame_height = 90;
    t.bytes.assign(6144, 1);
    EXPECT_TRUE(thumbnail_usable(t, 1, t.monitor_rect));
    EXPECT_FALSE(thumbnail_usable(t, 0, t.monitor_rect));
    EXPECT_FALSE(thumbnail_usable(t, 1, ScreenRect{1920, 0, 3840, 1200}));
    t.bytes.push_back(1);
    EXPECT_FALSE(thumbnail_usable(t, 1, t.monitor_rect));
    t.bytes.resize(10);
    t.frame_width = 161;
    EXPECT_FALSE(thumbnail_usable(t, 1, t.monitor_rect));
}

struct LeaseWorld {
    PreviewLeaseCore lease;
    PreviewFacts facts;
    LeaseWorld() {
        lease.session_serial = 3;
        lease.geometry = ScreenGeometry{0, 0, 0, 1280, 800};
        lease.stream_generation = 9;
        lease.capture_epoch = 2;
        lease.connection_generation = 4;
        lease.direct_generation = 1;
        lease.issue_ms = 10000;
        lease.route = 2;
        lease.valid = true;
        facts.now_ms = 10750;
        facts.preview_pending = true;
        facts.preview_generation = 9;
        facts.session_live = true;
        facts.capture_desktop = kNormalDesktopFrame;
        facts.session_serial = 3;
        facts.connection_generation = 4;
        facts.direct_generation = 1;
        facts.route = 2;
        facts.preview_epoch = 2;
        facts.preview_geometry = lease.geometry;
        facts.lease_connection_open = true;
        facts.input_desktop_default = true;
    }
};

TEST(MonitorPreview, LeaseFastCheck) {
    struct Case {
        const char* what;
        std::function<void(LeaseWorld&)> change;
        bool holds;
    };
    const Case cases[] = {
        {"750 ms old", [](LeaseWorld&) {}, true},
        {"751 ms old", [](LeaseWorld& w) { w.facts.now_ms = 10751; }, false},
        {"clock before the issue", [](LeaseWorld& w) { w.facts.now_ms = 9999; }, false},
        {"new stream", [](LeaseWorld& w) { w.facts.preview_generation = 10; }, false},
        {"stopped", [](LeaseWorld& w) { w.facts.preview_pending = false; }, false},
        {"workers told to stop", [](LeaseWorld& w) { w.facts.workers_stop = true; }, false},
        {"local confirmation", [](LeaseWorld& w) { w.facts.local_confirmation = true; }, false},
        {"secure desktop", [](LeaseWorld& w) { w.facts.capture_desktop = kSecureDesktopFrame; }, false},
        {"new session", [](LeaseWorld& w) { w.facts.session_serial = 4; }, false},
        {"route changed", [](LeaseWorld& w) { w.facts.route = 1; }, false},
        {"connection closed", [](LeaseWorld& w) { w.facts.lease_connection_open = false; }, false},
        {"other geometry", [](LeaseWorld& w) { w.facts.preview_geometry.width = 1; }, false},
        {"recovery moved on",
         [](LeaseWorld& w) {
             w.lease.has_recovery_binding = true;
             w.lease.path_epoch = 5;
             w.facts.recovery_active = true;
             w.facts.recovery_announced_path_epoch = 5;
             w.facts.recovery_applied_path_epoch = 6;
         },
         false},
        {"direct without a peer",
         [](LeaseWorld& w) {
             w.lease.route = w.facts.route = 1;
         },
         false},
        {"not the normal desktop", [](LeaseWorld& w) { w.facts.input_desktop_default = false; }, false},
    };
    for (const Case& c : cases) {
        LeaseWorld w;
        c.change(w);
        EXPECT_EQ(preview_lease_fast_check(w.lease, w.facts), c.holds) << c.what;
    }
}

TEST(MonitorPreview, BatchMembers) {
    PreviewLeaseCore lease;
    lease.geometry.index = 2;
    lease.capture_token = std::string(64, 'd');
    EncodedImage t;
    t.frame_width = 160;
    t.frame_height = 90;
    t.bytes = {1, 2, 3};
    const Json batch = build_preview_batch(lease, 1, Json::Elements{preview_entry(2, t)});
    EXPECT_EQ(batch.as_object().size(), 8u);
    EXPECT_EQ(batch.get("baseMonitorIndex").int_or(-1), 2);
    EXPECT_EQ(batch.get("previewSequence").int_or(0), 1);
    EXPECT_EQ(batch.get("previews").as_array()[0].get("jpegBase64").string_or(""), "AQID");
}

}  // namespace
}  // namespace qor
