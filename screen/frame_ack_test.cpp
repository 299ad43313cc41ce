#include "screen/frame_ack.h"

#include <gtest/gtest.h>

#include <functional>

namespace qor {
namespace {

const std::string kToken(64, 'b');

struct World {
    ScreenCaptureShared capture;
    FrameAckContext context;
    World() {
        capture.capture_token = kToken;
        capture.capture_state.epoch = 4;
        capture.capture_state.commit(4, ScreenGeometry{0, 0, 0, 1920, 1080});
        capture.clarity_frame_width = 1920;
        capture.clarity_frame_height = 1080;
        context.clarity210_enabled = true;
        context.binding_current = true;
        context.session_live = true;
        context.input_desktop_default = true;
        context.capture_desktop = kNormalDesktopFrame;
        context.capture = &capture;
        context.selected = ScreenGeometry{0, 0, 0, 1920, 1080};
    }
};

Json payload(Json ack) {
    return Json{{"kind", "screen.options"},
                {"expectedDesktop", "normal"},
                {"captureToken", kToken},
                {"clarity210Ack", std::move(ack)}};
}

Json tiles(std::initializer_list<int> ids) {
    Json::Elements e;
    for (int id : ids) e.push_back(Json(id));
    return Json{{"frameId", 7}, {"preview", false}, {"tiles", Json(std::move(e))}};
}

TEST(FrameAckAcceptance, OnlyCurrentWellFormedAcknowledgementsAreParked) {
    struct Case {
        const char* what;
        std::function<void(World&, Json&)> change;
        bool accepted;
    };
    const Case cases[] = {
        {"current tile acknowledgement", [](World&, Json&) {}, true},
        {"last tile of 1920x1080", [](World&, Json& p) { p["clarity210Ack"] = tiles({39}); }, true},
        {"tile outside the grid", [](World&, Json& p) { p["clarity210Ack"] = tiles({40}); }, false},
        {"clarity210 off", [](World& w, Json&) { w.context.clarity210_enabled = false; }, false},
        {"extra member", [](World&, Json& p) { p["x"] = Json(1); }, false},
        {"secure desktop", [](World&, Json& p) { p["expectedDesktop"] = Json("uac"); }, false},
        {"stale binding", [](World& w, Json&) { w.context.binding_current = false; }, false},
        {"old token", [](World&, Json& p) { p["captureToken"] = Json(std::string(64, 'c')); }, false},
        {"helper picture", [](World& w, Json&) { w.context.capture_desktop = kSecureDesktopFrame; }, false},
        {"other monitor", [](World& w, Json&) { w.context.selected.index = 1; }, false},
        {"local confirmation", [](World& w, Json&) { w.context.local_confirmation = true; }, false},
        {"no clarity210 frame yet", [](World& w, Json&) { w.capture.clarity_frame_width = 0; }, false},
        {"shutting down", [](World& w, Json&) { w.context.shutting_down = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        Json p = payload(tiles({0, 5}));
        c.change(w, p);
        const std::optional<PendingFrameAck> got = accept_clarity210_ack(p, w.context);
        ASSERT_EQ(got.has_value(), c.accepted);
        if (got) {
            EXPECT_EQ(got->epoch, 4u);
            EXPECT_EQ(got->capture_token, kToken);
            EXPECT_EQ(got->ack.kind, 1u);
        }
    }
}

TEST(FrameAckSlot, ANewerAcknowledgementReplacesAnUntakenOne) {
    FrameAckSlot slot;
    slot.pending_frame_ack = PendingFrameAck{1, kToken, FrameAck{0, 5, 0, 0, {}}};
    slot.pending_frame_ack = PendingFrameAck{1, kToken, FrameAck{0, 6, 0, 0, {}}};
    std::optional<PendingFrameAck> taken = slot.take_frame_ack();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->ack.frameId, 6u);
    EXPECT_FALSE(slot.take_frame_ack());
}

}  // namespace
}  // namespace qor
