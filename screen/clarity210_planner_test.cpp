#include "screen/clarity210_planner.h"

#include <gtest/gtest.h>

#include "screen/screen_sender_testing.h"

namespace qor {
namespace {

using testing::fill_rect;
using testing::ScriptedVideo;
using testing::solid_frame;
using testing::SyntheticCodec;

TEST(Clarity210Grid, TileCountsAndRects) {
    struct Case {
        int w, h;
        std::uint32_t tiles;
    };
    // 4096x2048 is above the 8294400-pixel limit of the grid.
    const Case cases[] = {{1920, 1080, 40}, {4096, 2048, 0}, {3840, 2160, 135}, {8192, 1013, 0},
                          {8193, 1, 0},     {1, 1, 1},         {8192, 1012, 128},   {0, 10, 0}};
    for (const Case& c : cases) EXPECT_EQ(clarity210_tile_count(c.w, c.h), c.tiles) << c.w << "x" << c.h;
    EXPECT_EQ(*clarity210_tile_rect(134, 3840, 2160), (ImageRegion{3584, 2048, 256, 112}));
    EXPECT_EQ(*clarity210_tile_rect(14, 3840, 2160), (ImageRegion{3584, 0, 256, 256}));
    EXPECT_FALSE(clarity210_tile_rect(135, 3840, 2160));

    const CapturedFrame a = solid_frame(600, 300, 1, 1, 1);  // 3 x 2 tiles
    CapturedFrame b = a;
    EXPECT_TRUE(frames_equal(PixelView(a), PixelView(b)));
    fill_rect(b, {599, 299, 1, 1}, 5, 5, 5);
    EXPECT_FALSE(frames_equal(PixelView(a), PixelView(b)));
    EXPECT_EQ(changed_tile_percent(PixelView(a), PixelView(b)), 17u);  // 1 of 6, rounded up
    EXPECT_EQ(changed_tile_percent(PixelView(a), PixelView(solid_frame(10, 10, 0, 0, 0))), 100u);
}

class Clarity210PlannerTest : public ::testing::Test {
protected:
    Clarity210PlannerTest() : planner(std::make_unique<ScriptedVideo>(video)) {}

    Clarity210Frame step(const CapturedFrame& f, std::uint64_t now, bool force = false) {
        Clarity210Frame r = planner.plan(f, f.cursor, sequence++, now, force, 0.9f, codec);
        if (r.send) planner.commit(f, f.cursor, r, now);
        return r;
    }
    FrameAck tile_ack(std::uint32_t frame_id, const std::vector<Clarity210Tile>& tiles) {
        FrameAck ack;
        ack.kind = 1;
        ack.frameId = frame_id;
        for (const Clarity210Tile& t : tiles) ack.tiles.push_back(static_cast<std::int32_t>(t.id));
        return ack;
    }

    std::shared_ptr<ScriptedVideo::Script> video = std::make_shared<ScriptedVideo::Script>();
    Clarity210Planner planner;
    SyntheticCodec codec;
    std::uint32_t sequence = 10;
};

TEST_F(Clarity210PlannerTest, PreviewThenAcknowledgedTilesUntilStatic) {
    const CapturedFrame f = solid_frame(1280, 720, 30, 30, 30);  // 5 x 3 = 15 tiles
    // Each 256x256 tile PNG is 200000 bytes: two fit a 524288-byte batch.
    codec.png_bytes_per_pixel = 200000.0 / (256 * 256);
    Clarity210Frame r = step(f, 1000);
    ASSERT_EQ(r.encoding, "preview210");
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.fresh_preview);
    const std::uint32_t id = r.frame_id;

    EXPECT_FALSE(step(f, 1400).send);  // waiting for the acknowledgement
    r = step(f, 1500);
    EXPECT_EQ(r.encoding, "preview210");  // sent again, not a new picture
    EXPECT_FALSE(r.fresh_preview);
    EXPECT_EQ(r.frame_id, id);

    FrameAck tiles_first = tile_ack(id, {Clarity210Tile{0}});
    EXPECT_FALSE(planner.apply_ack(tiles_first, 1550));  // tiles before the preview acknowledgement
    FrameAck preview;
    preview.frameId = id;
    EXPECT_TRUE(planner.apply_ack(preview, 1600));
    EXPECT_EQ(*planner.last_rtt_ms(), 100u);

    std::vector<Clarity210Frame> batches;
    for (std::uint64_t t = 1610; batches.size() < 4; t += 10) {
        Clarity210Frame b = step(f, t);
        ASSERT_EQ(b.encoding, "tile210");
        std::size_t total = 0;
        for (const Clarity210Tile& tile : b.tiles) total += tile.png.size();
        EXPECT_LE(total, kClarity210MaxBatchBytes);
        EXPECT_EQ(b.tiles.size(), 2u);
        batches.push_back(b);
    }
    EXPECT_EQ(batches[0].batch_number, 1u);
    EXPECT_EQ(batches[3].tiles[1].id, 7u);
    EXPECT_FALSE(step(f, 1700).send);  // four pending: nothing more
    r = step(f, 2110);                 // the first batch is 500 ms old: again, unchanged
    EXPECT_EQ(r.encoding, "tile210");
    EXPECT_EQ(r.batch_number, 1u);

    EXPECT_FALSE(planner.static_frame_id(f));
    for (const Clarity210Frame& b : batches) EXPECT_TRUE(planner.apply_ack(tile_ack(id, b.tiles), 2200));
    EXPECT_EQ(planner.pending_batches(), 0u);
    FrameAck unsent = tile_ack(id, {Clarity210Tile{14}});
    EXPECT_FALSE(planner.apply_ack(unsent, 2200));  // never sent
    for (std::uint64_t t = 2210; !planner.static_frame_id(f); t += 10) {
        Clarity210Frame b = step(f, t);
        ASSERT_EQ(b.encoding, "tile210");
        ASSERT_TRUE(planner.apply_ack(tile_ack(id, b.tiles), t + 1));
        ASSERT_LT(t, 3000u);
    }
    EXPECT_EQ(*planner.static_frame_id(f), id);
    EXPECT_FALSE(step(f, 4000).send);
}

TEST_F(Clarity210PlannerTest, MotionSwitchesToVideoAndStillnessBackToAPreview) {
    planner.set_frame_rate(20, true);
    CapturedFrame f = solid_frame(1280, 720, 0, 0, 0);
    step(f, 1000);
    fill_rect(f, {0, 0, 600, 300}, 1, 1, 1);  // 3 x 2 of 15 tiles = 40 %
    Clarity210Frame r = step(f, 1050);
    EXPECT_EQ(r.encoding, "preview210");  // one frame of motion is not enough
    fill_rect(f, {0, 0, 600, 300}, 2, 2, 2);
    r = step(f, 1100);
    ASSERT_EQ(r.encoding, "video210");
    EXPECT_TRUE(r.video->key);
    ASSERT_EQ(video->configs.size(), 1u);
    EXPECT_EQ(video->configs[0].bitrate, 4000000u);  // 20*1280*720/8 = 2.3 Mbit/s, raised to the floor
    const Json payload = build_clarity210_frame(f, r, 12, std::string(64, 'a'));
    EXPECT_EQ(payload.get("video210").get("gop").int_or(0), 1);
    EXPECT_EQ(payload.get("encodedWidth").int_or(0), 1280);

    fill_rect(f, {0, 0, 600, 300}, 3, 3, 3);
    r = step(f, 1150);
    ASSERT_EQ(r.encoding, "video210");
    EXPECT_FALSE(r.video->key);
    fill_rect(f, {0, 0, 600, 300}, 4, 4, 4);
    f.cursor.visible = true;
    f.cursor.width = f.cursor.height = 1;
    f.cursor.mask.assign(cursor_mask_bytes(1, 1, false), 0);
    EXPECT_EQ(step(f, 1200).encoding, "cursor210");  // two frames in flight: only the pointer
    EXPECT_EQ(planner.video_in_flight(), 2u);

    FrameAck ack;
    ack.kind = 2;
    ack.frameId = ack.videoSequence = 13;
    ack.gop = 1;
    EXPECT_TRUE(planner.apply_ack(ack, 1250));
    EXPECT_EQ(planner.video_in_flight(), 0u);
    EXPECT_EQ(*planner.last_rtt_ms(), 100u);
    r = step(f, 1260);
    ASSERT_EQ(r.encoding, "video210");
    EXPECT_FALSE(step(f, 1400).send);  // still, but not yet for 300 ms
    // The watchdog breaks the unacknowledged stream after 500 ms.
    r = step(f, 1760);
    EXPECT_EQ(r.encoding, "preview210");
    EXPECT_FALSE(r.changed);
    EXPECT_FALSE(planner.video_mode());
}

TEST_F(Clarity210PlannerTest, WithoutVideoEveryChangeIsAPreview) {
    video->open_ok = false;
    planner.set_frame_rate(20, true);
    CapturedFrame f = solid_frame(640, 480, 0, 0, 0);
    step(f, 1000);
    for (int i = 1; i <= 4; ++i) {
        fill_rect(f, {0, 0, 640, 480}, static_cast<std::uint8_t>(i), 0, 0);
        const Clarity210Frame r = step(f, 1000 + 50 * i);
        EXPECT_EQ(r.encoding, "preview210");
        EXPECT_TRUE(r.changed);
    }
    EXPECT_EQ(video->opens, 1);  // a failed open is remembered for this size and rate
    planner.set_frame_rate(25, true);
    fill_rect(f, {0, 0, 640, 480}, 9, 0, 0);
    EXPECT_EQ(step(f, 1300).encoding, "preview210");  // the rate change refreshes first
    fill_rect(f, {0, 0, 640, 480}, 8, 0, 0);
    step(f, 1350);
    fill_rect(f, {0, 0, 640, 480}, 7, 0, 0);
    step(f, 1400);
    EXPECT_EQ(video->opens, 2);
}

TEST_F(Clarity210PlannerTest, PlainResynchronisationRefusesVideoUntilReset) {
    planner.set_frame_rate(20, true);
    CapturedFrame f = solid_frame(640, 480, 0, 0, 0);
    step(f, 1000);
    step(f, 1000);
    for (int i = 1; i <= 2; ++i) {
        fill_rect(f, {0, 0, 640, 480}, static_cast<std::uint8_t>(i), 0, 0);
        step(f, 1000 + 10 * i);
    }
    ASSERT_TRUE(planner.video_mode());
    FrameAck resync;
    resync.kind = 3;
    resync.frameId = sequence - 1;
    EXPECT_TRUE(planner.apply_ack(resync, 1030));
    EXPECT_TRUE(planner.video_refused());
    fill_rect(f, {0, 0, 640, 480}, 3, 0, 0);
    EXPECT_EQ(step(f, 1040).encoding, "preview210");
    fill_rect(f, {0, 0, 640, 480}, 4, 0, 0);
    step(f, 1050);
    fill_rect(f, {0, 0, 640, 480}, 5, 0, 0);
    EXPECT_EQ(step(f, 1060).encoding, "preview210");
    planner.reset();
    EXPECT_FALSE(planner.video_refused());
}

TEST_F(Clarity210PlannerTest, OversizePreviewsAreRetriedThenScaled) {
    const CapturedFrame f = solid_frame(3840, 2160, 0, 0, 0);
    codec.size_override = [](bool, const ImageRegion& r, float q) -> long {
        if (r.width > 1920) return 4'000'000;  // full size never fits
        return q <= 0.75f ? 900'000 : 4'000'000;
    };
    const Clarity210Frame r = step(f, 1000);
    EXPECT_EQ(r.encoding, "preview210");
    EXPECT_EQ(r.encoded_width, 1920);
    EXPECT_EQ(r.encoded_height, 1080);
    ASSERT_EQ(codec.jpeg_qualities.size(), 3u);
    EXPECT_FLOAT_EQ(codec.jpeg_qualities[1], 0.65f);
    EXPECT_FLOAT_EQ(codec.jpeg_qualities[2], 0.75f);
    codec.scale_fails = true;
    EXPECT_THROW(step(f, 2000, true), std::runtime_error);
    codec.size_override = [](bool, const ImageRegion&, float) -> long { return -1; };
    EXPECT_THROW(step(solid_frame(100, 100, 0, 0, 0), 3000, true), std::runtime_error);
    EXPECT_THROW(step(solid_frame(8192, 1013, 0, 0, 0), 4000, true), std::runtime_error);
}

TEST(InFlightVideo, AcknowledgementsAndResynchronisation) {
    InFlightVideo v;
    for (std::uint32_t n = 1; n <= 7; ++n) v.frames.push_back({n, 2, 0});
    v.frames.push_back({8, 3, 0});
    FrameAck ack;
    ack.kind = 2;
    ack.frameId = ack.videoSequence = 7;
    ack.gop = 2;
    EXPECT_EQ(v.acknowledge(ack), 1);
    ASSERT_EQ(v.frames.size(), 1u);
    EXPECT_EQ(v.frames[0].gop, 3u);
    EXPECT_EQ(v.acknowledge(ack), 0);  // nothing of that frame left
    FrameAck resync;
    resync.kind = 3;
    resync.frameId = 8;
    resync.gop = 3;
    resync.videoSequence = 8;
    EXPECT_EQ(v.acknowledge(resync), 2);
    EXPECT_TRUE(v.frames.empty());
    v.frames.push_back({9, 4, 0});
    resync.frameId = 9;
    resync.gop = resync.videoSequence = 0;
    EXPECT_EQ(v.acknowledge(resync), 3);
}

TEST(Clarity210Planner, RoundTripsAreCappedAndNeedAnOrderedClock) {
    Clarity210Planner p(std::make_unique<ScriptedVideo>(std::make_shared<ScriptedVideo::Script>()));
    p.record_rtt(1000, 76000);
    EXPECT_EQ(*p.last_rtt_ms(), 60000u);
    p.record_rtt(5000, 4000);
    EXPECT_EQ(p.last_rtt_at_ms(), 76000u);
}

TEST(DuplicationStability, StableAfterTwoFramesAndOneHundredFiftyMs) {
    DuplicationStability s;
    EXPECT_FALSE(s.update(1000, 1, true, true, false, true));
    EXPECT_FALSE(s.update(1100, 1, true, true, false, true));
    EXPECT_TRUE(s.update(1150, 1, true, true, false, true));
    EXPECT_FALSE(s.update(1200, 2, true, true, false, true));  // a new epoch starts over
    EXPECT_FALSE(s.update(1400, 2, true, false, false, true));
    EXPECT_EQ(s.count, 0u);
    EXPECT_FALSE(s.update(1500, 2, true, true, true, true));   // remote session
}

}  // namespace
}  // namespace qor
