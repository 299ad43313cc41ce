#include "screen/screen_profile.h"

#include <gtest/gtest.h>

#include <vector>

#include "screen/screen_sender_state.h"

namespace qor {
namespace {

TEST(ScreenProfile, ModesAndCongestion) {
    struct Case {
        int mode, fps;
        bool congested;
        int w, h;
        float q;
        bool lossless;
        int rate;
    };
    const Case cases[] = {
        {0, 10, false, 1280, 720, 0.6f, false, 10}, {1, 10, false, 1920, 1080, 0.86f, true, 10},
        {2, 25, false, 1920, 1080, 0.95f, true, 20}, {2, 20, true, 1280, 720, 0.7f, false, 8},
        {0, 3, true, 1280, 720, 0.6f, false, 5},     {7, 10, false, 1920, 1080, 0.86f, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " fps " << c.fps << " congested " << c.congested);
        const ScreenProfile p = make_screen_profile(c.mode, c.fps, c.congested);
        EXPECT_EQ(p.max_width, c.w);
        EXPECT_EQ(p.max_height, c.h);
        EXPECT_FLOAT_EQ(p.jpeg_quality, c.q);
        EXPECT_EQ(p.lossless_refresh, c.lossless);
        EXPECT_EQ(p.frame_rate, c.rate);
    }
}

TEST(ScreenProfile, FrameIntervals) {
    EXPECT_EQ(frame_interval_ms(3, false), 200u);
    EXPECT_EQ(frame_interval_ms(20, false), 50u);
    EXPECT_EQ(frame_interval_ms(25, false), 50u);
    EXPECT_EQ(frame_interval_ms(7, false), 142u);
    EXPECT_EQ(frame_interval_ms(20, true), 800u);
    const ScreenProfile p = make_screen_profile(1, 25, false);
    EXPECT_EQ(round_interval_ms(false, 0, 30, p), 50u);
    EXPECT_EQ(round_interval_ms(true, 0, 30, p), 33u);
    EXPECT_EQ(round_interval_ms(true, 1, 30, p), 800u);
    EXPECT_EQ(round_interval_ms(false, 2, 30, p), 800u);
}

TEST(CongestionLatch, HoldsFiveSecondsOnTheDirectRouteOnly) {
    CongestionLatch latch;
    latch.update(true, true, 1000);
    EXPECT_TRUE(latch.congested);
    latch.update(true, false, 5999);
    EXPECT_TRUE(latch.congested);
    latch.update(true, false, 6000);
    EXPECT_FALSE(latch.congested);
    latch.update(true, true, 7000);
    latch.update(false, true, 7001);  // the relay has no busy channel of its own
    EXPECT_FALSE(latch.congested);
    EXPECT_EQ(latch.congested_until, 0u);
    latch.update(true, true, ~std::uint64_t{0} - 10);
    EXPECT_EQ(latch.congested_until, ~std::uint64_t{0});
}

TEST(DegradeState, StepsUpWhenSlowAndBackDownWhenFast) {
    struct Step {
        std::uint64_t at;
        bool busy;
        std::uint64_t work;
        std::uint32_t rtt;
        std::uint32_t level;
    };
    // frame rate 20: work above max(80, 100) ms is slow.
    const std::vector<Step> steps = {
        {1000, false, 150, 0, 0},   // one slow evaluation is not enough
        {1050, false, 150, 0, 0},   // not evaluated: under 100 ms since the last
        {1100, false, 150, 0, 1},   // second slow evaluation raises at level 0 at once
        {1200, false, 150, 0, 1},   // slow count restarted
        {1300, false, 150, 0, 1},   // two slow, but only 200 ms since the change
        {1600, false, 150, 0, 2},   // 500 ms after the change
        {1700, true, 0, 0, 2},      // busy raises at once only at level 0 or after 500 ms
        {2100, true, 0, 0, 3},
        {2700, true, 0, 0, 3},      // never above 3
        {2800, false, 10, 400, 3},  // a late acknowledgement on the relay is slow too
        {2900, false, 10, 300, 3},  // fast run starts
        {5300, false, 10, 0, 3},    // 2400 ms of fast rounds
        {5400, false, 10, 0, 2},    // 2500 ms fast, 2700 ms since the change
        {6000, false, 10, 0, 2},    // needs another 2500 ms of fast rounds
        {7900, false, 10, 0, 1},
    };
    DegradeState s;
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << "at " << st.at);
        DegradeInputs in;
        in.now_ms = st.at;
        in.route_direct = st.busy;
        in.busy_now = st.busy;
        in.work_ms = st.work;
        in.rtt_ms = st.rtt;
        in.frame_rate = 20;
        update_degrade(s, in);
        EXPECT_EQ(s.level, st.level);
    }
    DegradeInputs back;
    back.now_ms = 100;  // the clock went back: start afresh
    update_degrade(s, back);
    EXPECT_EQ(s.level, 0u);
    EXPECT_EQ(s.last_eval, 100u);
}

TEST(DegradeState, ValuesPerLevel) {
    struct Case {
        int mode;
        std::uint32_t level;
        int fps;
        int rate;
        float quality;
    };
    const Case cases[] = {{1, 0, 30, 30, 0.9f}, {1, 3, 30, 7, 0.72f}, {0, 3, 10, 5, 0.62f},
                          {2, 1, 20, 10, 0.90f}, {0, 0, 3, 5, 0.7f}};
    for (const Case& c : cases) {
        DegradeState s;
        s.level = c.level;
        const DegradedValues v = degraded_values(s, c.mode, c.fps);
        EXPECT_EQ(v.frame_rate, c.rate) << c.mode << "/" << c.level;
        EXPECT_NEAR(v.quality, c.quality, 1e-5) << c.mode << "/" << c.level;
    }
    EXPECT_EQ(recent_rtt_ms(true, 75, 1000, 6000), 75u);
    EXPECT_EQ(recent_rtt_ms(true, 75, 1000, 6001), 0u);
    EXPECT_EQ(recent_rtt_ms(true, 75, 7000, 6001), 0u);
    EXPECT_EQ(recent_rtt_ms(false, 75, 1000, 1000), 0u);
}

TEST(CaptureState, MatchesOnlyCommittedValidGeometry) {
    CaptureState s;
    const ScreenGeometry g{0, -1920, 0, 1920, 1080};
    EXPECT_FALSE(s.matches(g));
    EXPECT_FALSE(s.commit(1, g));  // another epoch
    EXPECT_TRUE(s.commit(0, g));
    EXPECT_TRUE(s.matches(g));
    EXPECT_FALSE(s.matches(ScreenGeometry{0, -1920, 0, 1920, 1081}));
    struct Case {
        ScreenGeometry g;
        bool valid;
    };
    const Case cases[] = {{{15, 0, 0, 16384, 1}, true},         {{16, 0, 0, 10, 10}, false},
                          {{-1, 0, 0, 10, 10}, false},          {{0, 0, 0, 0, 10}, false},
                          {{0, 0, 0, 16385, 10}, false},        {{0, 2147483647 - 10, 0, 10, 10}, true},
                          {{0, 2147483647 - 9, 0, 10, 10}, false}};
    for (const Case& c : cases) EXPECT_EQ(is_valid_geometry(c.g), c.valid) << c.g.index << " " << c.g.left;
    s.clear();
    EXPECT_FALSE(s.matches(g));
    EXPECT_EQ(s.epoch, 0u);
}

TEST(ScreenCapture, ResetStartsANewStream) {
    ScreenCaptureShared cap;
    PreviewStream previews;
    FrameAckSlot acks;
    cap.capture_token = std::string(64, 'a');
    cap.capture_desktop = kNormalDesktopFrame;
    cap.capture_state.commit(0, ScreenGeometry{0, 0, 0, 10, 10});
    cap.clarity_frame_width = 10;
    previews.preview_pending = true;
    previews.preview_sequence = 7;
    acks.pending_frame_ack = PendingFrameAck{};
    reset_screen_capture(cap, previews, acks);
    EXPECT_EQ(cap.capture_state.epoch, 1u);
    EXPECT_FALSE(cap.capture_state.valid);
    EXPECT_TRUE(cap.capture_token.empty());
    EXPECT_EQ(cap.capture_desktop.load(), kNoDeliveredFrame);
    EXPECT_EQ(cap.clarity_frame_width, 0);
    EXPECT_FALSE(previews.preview_pending.load());
    EXPECT_EQ(previews.preview_generation.load(), 1u);
    EXPECT_EQ(previews.preview_sequence.load(), 7u);  // batches stay ordered across streams
    EXPECT_FALSE(acks.pending_frame_ack.has_value());
}

}  // namespace
}  // namespace qor
