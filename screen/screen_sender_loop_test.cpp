#include "screen/screen_sender_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "screen/screen_sender_testing.h"

namespace qor {
namespace {

using testing::FakeScreenHost;
using testing::fill_rect;

std::vector<std::string> encodings(const FakeScreenHost& h) {
    std::vector<std::string> out;
    for (const Json& f : h.frames) out.push_back(f.get("encoding").string_or(""));
    return out;
}

TEST(ScreenSenderLoop, FirstClassicFrameCarriesAFreshTokenThenRefreshesLosslessly) {
    FakeScreenHost h;
    h.rounds_left = 32;  // about 3.3 s at 10 frames per second
    EXPECT_TRUE(run_screen_sender(h));

    const std::vector<Json> states = h.control_of("screen.capture.state");
    ASSERT_GE(states.size(), 2u);
    const std::string token = states[0].get("captureToken").string_or("");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(states[0].get("state").string_or(""), "ready");
    EXPECT_EQ(states[0].get("firstSequence").int_or(-1), 0);
    // Re-announced after 3 s with the same token and firstSequence.
    EXPECT_EQ(states[1].get("captureToken").string_or(""), token);
    EXPECT_EQ(states[1].get("firstSequence").int_or(-1), 0);
    EXPECT_EQ(h.token_counter, 1);

    const std::vector<std::string> enc = encodings(h);
    ASSERT_GE(enc.size(), 4u);
    EXPECT_EQ(enc[0], "jpeg");
    EXPECT_EQ(enc[1], "jpeg");  // the identical picture once more
    EXPECT_EQ(enc[2], "png");   // then the lossless refresh
    EXPECT_EQ(enc[3], "jpeg-hq");  // then only every 2 s
    EXPECT_EQ(enc.size(), 4u);
    EXPECT_EQ(h.frames[0].as_object().size(), 11u);
    EXPECT_EQ(h.frames[0].get("sequence").int_or(-1), 0);
    EXPECT_EQ(h.frames[3].get("sequence").int_or(-1), 3);
    for (const Json& f : h.frames) EXPECT_EQ(f.get("captureToken").string_or(""), token);
    EXPECT_EQ(h.shared.capture_desktop.load(), kNormalDesktopFrame);
    EXPECT_TRUE(h.shared.capture_state.matches(ScreenGeometry{0, 0, 0, 64, 48}));
    EXPECT_EQ(h.flushes, 32);
    // The pacer measures from the start of the round: 100 ms minus the capture time.
    EXPECT_EQ(h.waits_ms[0], 95);
}

TEST(ScreenSenderLoop, ACaptureResetGivesANewTokenAndFirstSequence) {
    FakeScreenHost h;
    h.rounds_left = 6;
    h.before_round = [](FakeScreenHost& host) {
        if (host.rounds_left == 3) {
            std::lock_guard lock(host.mutex);
            host.reset_screen_capture_locked();  // as an option change on another thread would
        }
    };
    ASSERT_TRUE(run_screen_sender(h));
    const std::vector<Json> states = h.control_of("screen.capture.state");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_NE(states[0].get("captureToken").string_or(""), states[1].get("captureToken").string_or(""));
    const int first = states[1].get("firstSequence").int_or(-1);
    // The first frame after the announcement carries firstSequence.
    for (const Json& f : h.frames) {
        if (f.get("captureToken").string_or("") == states[1].get("captureToken").string_or("")) {
            EXPECT_EQ(f.get("sequence").int_or(-1), first);
            EXPECT_EQ(f.get("encoding").string_or(""), "jpeg");
            break;
        }
    }
    EXPECT_EQ(first, 3);
}

TEST(ScreenSenderLoop, FailedRoundsCountAttemptsPaceSlowlyAndReportRecovery) {
    FakeScreenHost h;
    h.rounds_left = 4;
    for (int i = 0; i < 3; ++i) h.capture_failures.push_back([] { throw std::runtime_error("화면을 읽지 못했습니다."); });
    ASSERT_TRUE(run_screen_sender(h));
    const std::vector<Json> errors = h.control_of("screen.capture.error");
    ASSERT_EQ(errors.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errors[i].get("attempt").int_or(0), i + 1);
        EXPECT_EQ(errors[i].get("message").string_or(""), "화면을 읽지 못했습니다.");
    }
    const std::vector<Json> states = h.control_of("screen.capture.state");
    ASSERT_EQ(states.size(), 2u);  // capture_error once within 3 s, then ready
    EXPECT_EQ(states[0].get("state").string_or(""), "capture_error");
    EXPECT_EQ(states[0].get("message").string_or(""), "화면을 읽지 못했습니다.");
    EXPECT_EQ(states[1].get("state").string_or(""), "ready");
    EXPECT_EQ(h.capture_failures_recorded, 3);
    EXPECT_EQ(h.waits_ms[0], 795);
    EXPECT_EQ(h.waits_ms[2], 795);
    EXPECT_EQ(h.statuses.back(), L"화면 캡처가 복구되었습니다.");
    EXPECT_EQ(h.statuses[0], L"화면을 가져오지 못했습니다. 잠시 후 다시 시도합니다.");
    EXPECT_EQ(h.shared.capture_state.epoch, 3u);
    ASSERT_EQ(h.frames.size(), 1u);
}

TEST(ScreenSenderLoop, DesktopErrorsNameTheDesktopState) {
    struct Case {
        bool consent;
        const char* state;
    };
    for (const Case c : {Case{true, "uac_pending"}, Case{false, "desktop_blocked"}}) {
        FakeScreenHost h;
        h.rounds_left = 1;
        h.consent_prompt = c.consent;
        h.capture_failures.push_back([] { throw DesktopCaptureError("보안 화면"); });
        ASSERT_TRUE(run_screen_sender(h));
        const std::vector<Json> states = h.control_of("screen.capture.state");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].get("state").string_or(""), c.state);
        EXPECT_EQ(states[0].get("message").string_or("x"), "");
        EXPECT_EQ(h.control_of("screen.capture.error").size(), 1u);
    }
}

TEST(ScreenSenderLoop, NoCaptureWhileNegotiatingConfirmingOrOnABusyDirectChannel) {
    struct Case {
        const char* what;
        int route;
        bool confirmation, peer, ready;
    };
    const Case cases[] = {{"negotiating", kRouteNegotiating, false, false, true},
                          {"local confirmation", kRouteRelay, true, false, true},
                          {"direct without peer", kRouteDirect, false, false, true},
                          {"direct not ready", kRouteDirect, false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeScreenHost h;
        h.rounds_left = 3;
        h.route_value = c.route;
        h.confirmation = c.confirmation;
        h.peer = c.peer;
        h.peer_ready = c.ready;
        h.monitor_list_pending = true;
        ASSERT_TRUE(run_screen_sender(h));
        EXPECT_TRUE(h.frames.empty());
        EXPECT_TRUE(h.control.empty());
        EXPECT_EQ(h.monitor_lists, 1);
        EXPECT_EQ(h.waits_ms, (std::vector<std::int64_t>{100, 100, 100}));
    }
}

TEST(ScreenSenderLoop, UdpOnlyForRepeatedPlainJpegOnTheRelay) {
    FakeScreenHost h;
    h.rounds_left = 24;
    h.udp_accepts = true;
    ASSERT_TRUE(run_screen_sender(h));
    // Frame 0 is the first after the change: TCP. Frame 1, the same JPEG
    // again: UDP. Frame 2 is the PNG refresh: TCP. Frame 3, jpeg-hq after
    // 2 s: UDP.
    EXPECT_EQ(h.udp_frames, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(encodings(h), (std::vector<std::string>{"jpeg", "png"}));

    FakeScreenHost perf;  // perf208 on, classic path because of the desktop: never UDP
    perf.rounds_left = 4;
    perf.udp_accepts = true;
    perf.perf208 = true;
    perf.normal_desktop = false;
    ASSERT_TRUE(run_screen_sender(perf));
    EXPECT_TRUE(perf.udp_frames.empty());
    EXPECT_EQ(perf.frames.size(), 3u);

    FakeScreenHost refused;  // a refused UDP send falls back in the same round
    refused.rounds_left = 2;
    ASSERT_TRUE(run_screen_sender(refused));
    EXPECT_EQ(encodings(refused), (std::vector<std::string>{"jpeg", "jpeg"}));
}

TEST(ScreenSenderLoop, HelperReconnectsOutsideTheMutexAtMostEveryThreeSecondsWhileTheLocalPictureFlows) {
    FakeScreenHost h;
    h.rounds_left = 70;
    const std::int64_t started_ns = h.now_ns;
    h.helper_flag = true;
    h.helper_connected = false;
    h.helper_connect_result = false;
    ASSERT_TRUE(run_screen_sender(h));
    EXPECT_FALSE(h.connect_under_mutex);
    // An attempt at the start and then one per 3 s of the scripted clock.
    const std::int64_t elapsed_ms = (h.now_ns - started_ns) / 1000000;
    ASSERT_GE(elapsed_ms, 6000);
    EXPECT_GE(h.helper_connects, 2);
    EXPECT_LE(h.helper_connects, 1 + elapsed_ms / 3000);
    // Meanwhile the host's own capture is the operator's picture.
    EXPECT_TRUE(h.control_of("screen.capture.error").empty());
    EXPECT_FALSE(h.frames.empty());

    FakeScreenHost back;
    back.rounds_left = 24;
    back.helper_flag = true;
    back.helper_connect_result = true;
    // The secure desktop cannot be captured here: the pictures come from the helper.
    for (int i = 0; i < 24; ++i) back.capture_failures.push_back([] { throw DesktopCaptureError("x"); });
    back.helper_reply = [](const Json& request) {
        EXPECT_EQ(request.get("type").string_or(""), "capture");
        return Json{{"ok", true},          {"desktop", "uac"},     {"jpegBase64", "AQID"},
                    {"originalWidth", 64}, {"originalHeight", 48}, {"frameWidth", 64},
                    {"frameHeight", 48},   {"monitorIndex", 0},
                    {"bounds", Json{{"left", 0}, {"top", 0}, {"width", 64}, {"height", 48}}}};
    };
    ASSERT_TRUE(run_screen_sender(back));
    EXPECT_FALSE(back.connect_under_mutex);
    EXPECT_EQ(back.statuses[0], L"보조서비스 연결 복구 · 새 화면을 확인하고 있습니다.");
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_EQ(back.frames[0].get("desktop").string_or(""), "uac");
    EXPECT_EQ(back.control_of("screen.capture.state")[0].get("state").string_or(""), "uac_remote");
    EXPECT_EQ(back.shared.capture_desktop.load(), kSecureDesktopFrame);
    EXPECT_EQ(encodings(back)[1], "jpeg");  // never refreshed as PNG: only re-sent after 2 s
}

TEST(ScreenSenderLoop, Perf208SendsAnAnchorThenPatchesOfTheChangedRegionOnly) {
    FakeScreenHost h;
    h.perf208 = true;
    h.screen = testing::solid_frame(640, 360, 9, 9, 9);
    h.monitor = ScreenRect{0, 0, 640, 360};
    h.rounds_left = 3;
    h.before_round = [](FakeScreenHost& host) {
        if (host.rounds_left == 1) fill_rect(host.screen, {400, 200, 20, 20}, 1, 2, 3);
    };
    ASSERT_TRUE(run_screen_sender(h));
    ASSERT_EQ(h.frames.size(), 2u);
    EXPECT_EQ(h.frames[0].get("encoding").string_or(""), "anchor208");
    const Json& patch = h.frames[1];
    EXPECT_EQ(patch.get("encoding").string_or(""), "patch208");
    EXPECT_EQ(patch.get("anchorSequence").int_or(-1), 0);
    EXPECT_EQ(patch.get("patchRect").get("x").int_or(-1), 384);
    EXPECT_EQ(patch.get("patchRect").get("y").int_or(-1), 192);
    EXPECT_EQ(patch.get("patchRect").get("width").int_or(-1), 64);
}

TEST(ScreenSenderLoop, ClarityTilesFollowTheParkedAcknowledgementAndEndStatic) {
    FakeScreenHost h;
    h.clarity = true;
    h.fps = 20;
    h.screen = testing::solid_frame(600, 300, 9, 9, 9);  // 3 x 2 tiles
    h.monitor = ScreenRect{0, 0, 600, 300};
    h.rounds_left = 100;
    h.on_screen = [](FakeScreenHost& host, const Json& frame) {
        // The operator acknowledges every picture and tile batch at once.
        FrameAck ack;
        ack.frameId = static_cast<std::uint32_t>(frame.get("frameId").int_or(0));
        const std::string encoding = frame.get("encoding").string_or("");
        if (encoding == "tile210") {
            ack.kind = 1;
            for (const Json& t : frame.get("tiles210").as_array()) ack.tiles.push_back(t.get("id").int_or(-1));
        } else if (encoding != "preview210") {
            return;
        }
        host.acks.pending_frame_ack = PendingFrameAck{host.shared.capture_state.epoch,
                                                      frame.get("captureToken").string_or(""), ack};
    };
    ASSERT_TRUE(run_screen_sender(h));
    const std::vector<std::string> enc = encodings(h);
    ASSERT_GE(enc.size(), 2u);
    EXPECT_EQ(enc[0], "preview210");
    EXPECT_EQ(enc[1], "tile210");
    EXPECT_EQ(h.shared.clarity_frame_width, 600);
    bool static_announced = false;
    for (const Json& s : h.control_of("screen.capture.state")) {
        if (s.contains("clarity210StaticFrameId")) {
            static_announced = true;
            EXPECT_EQ(s.get("clarity210StaticFrameId").int_or(-1), 0);
        }
    }
    EXPECT_TRUE(static_announced);
    // 20 frames per second on the clarity210 path, less the capture time.
    EXPECT_EQ(h.waits_ms.back(), 45);
}

TEST(ScreenSenderLoop, CongestionDegradesClarityAndRecovers) {
    FakeScreenHost h;
    h.clarity = true;
    h.fps = 30;
    h.route_value = kRouteDirect;
    h.peer = true;
    h.peer_busy = true;
    h.screen = testing::solid_frame(256, 256, 1, 1, 1);
    h.monitor = ScreenRect{0, 0, 256, 256};
    h.rounds_left = 400;
    std::vector<std::int64_t> intervals;
    h.before_round = [&](FakeScreenHost& host) {
        if (host.rounds_left == 300) host.peer_busy = false;
    };
    ASSERT_TRUE(run_screen_sender(h));
    // While busy the level climbs to 3 (30 / 4 = 7 frames per second:
    // 142 ms); once the channel is free it steps back to 30 frames per
    // second (33 ms).
    bool saw_slowest = false;
    for (std::size_t i = 0; i < 100; ++i) saw_slowest = saw_slowest || h.waits_ms[i] + 5 >= 137;
    EXPECT_TRUE(saw_slowest);
    EXPECT_EQ(h.waits_ms.back() + 5, 33);
}

TEST(ScreenSenderLoop, ALoopFailureIsReportedAndEndsTheThread) {
    struct ThrowingHost : FakeScreenHost {
        void send_monitor_list() override { throw std::runtime_error("list"); }
    } h;
    h.monitor_list_pending = true;
    EXPECT_FALSE(run_screen_sender(h));
    EXPECT_EQ(h.loop_failures, 1);
}

}  // namespace
}  // namespace qor
