/*
 * Drives the planner through timed sequences of synthetic frames and checks which kind of frame it
 * picks. The fixture's step plans a frame, commits it when it is to be sent and advances the
 * sequence number, so expected anchor numbers follow from counting calls. SyntheticCodec stands in
 * for the encoders, counts their calls and can be told which image sizes to return. Separate tests
 * cover the block comparison and the member count of the built payload.
 */
#include "screen/perf208_planner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/screen_codecs.h"
#include "screen/screen_sender_testing.h"

namespace qor {
namespace {

using testing::fill_rect;
using testing::solid_frame;
using testing::SyntheticCodec;

TEST(Perf208ChangedRegion, BoundingBoxOfChangedBlocks) {
    struct Case {
        const char* what;
        ImageRegion paint;
        ImageRegion expected;
    };
    // Boxes grow to whole 64-pixel blocks and are clipped to the 200x100 frame. Pixel 199,99 lies
    // in the block starting at 192,64, of which 8x36 pixels exist. The 2x2 paint at 127,63 touches
    // block columns 64 and 128 and both block rows, giving 128x100.
    const Case cases[] = {
        {"one pixel in the first block", {3, 5, 1, 1}, {0, 0, 64, 64}},
        {"one pixel in the clipped corner block", {199, 99, 1, 1}, {192, 64, 8, 36}},
        {"two distant pixels", {70, 1, 1, 1}, {64, 0, 136, 100}},
        {"a block edge", {127, 63, 2, 2}, {64, 0, 128, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CapturedFrame a = solid_frame(200, 100, 1, 2, 3);
        CapturedFrame b = a;
        fill_rect(b, c.paint, 9, 9, 9);
        if (std::string(c.what) == "two distant pixels") fill_rect(b, {199, 99, 1, 1}, 9, 9, 9);
        const std::optional<ImageRegion> r = changed_region(PixelView(a), PixelView(b));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.expected);
    }
    CapturedFrame a = solid_frame(200, 100, 1, 2, 3);
    CapturedFrame alpha = a;
    alpha.pixels[3] = 0;  // alpha is not a change
    EXPECT_EQ(*changed_region(PixelView(a), PixelView(alpha)), (ImageRegion{0, 0, 0, 0}));
    EXPECT_FALSE(changed_region(PixelView(a), PixelView(solid_frame(201, 100, 1, 2, 3))));
    // Both images match in size, so the refusal comes from the width being one over the 1920
    // limit.
    EXPECT_FALSE(changed_region(PixelView(solid_frame(1921, 10, 0, 0, 0)), PixelView(solid_frame(1921, 10, 0, 0, 0))));
}

class Perf208PlannerTest : public ::testing::Test {
protected:
    Perf208Frame step(const CapturedFrame& f, std::uint64_t now, bool force = false) {
        Perf208Frame r = planner.plan(f, sequence, now, force, 0.86f, codec);
        // Follows the caller's contract: only what is sent is committed. The sequence advances
        // even when nothing goes out.
        if (r.send) planner.commit(f, r);
        ++sequence;
        return r;
    }
    Perf208Planner planner;
    SyntheticCodec codec;
    std::uint32_t sequence = 100;
};

TEST_F(Perf208PlannerTest, AnchorThenPatchesCursorsAndPeriodicAnchors) {
    CapturedFrame f = solid_frame(640, 360, 50, 50, 50);
    Perf208Frame r = step(f, 1000);
    EXPECT_EQ(r.encoding, "anchor208");
    EXPECT_EQ(r.anchor_sequence, 100u);
    ASSERT_TRUE(SyntheticCodec::decode(r.image)->png);

    fill_rect(f, {300, 100, 10, 10}, 200, 0, 0);
    r = step(f, 1100);
    EXPECT_EQ(r.encoding, "patch208");
    EXPECT_EQ(r.anchor_sequence, 100u);  // the anchor it patches, not its own sequence
    // The paint covers x 300 to 309 and y 100 to 109, which lies inside the single block at
    // 256,64.
    EXPECT_EQ(r.rect, (ImageRegion{256, 64, 64, 64}));

    fill_rect(f, {10, 300, 5, 5}, 0, 200, 0);
    r = step(f, 1200);
    EXPECT_EQ(r.encoding, "patch208");  // still against the anchor: both changes
    // The new block at 0,256 joins the old one at 256,64, so the box spans x 0 to 320 and y 64 to
    // 320. That is about 36 % of the frame, still under the patch limit.
    EXPECT_EQ(r.rect, (ImageRegion{0, 64, 320, 256}));

    r = step(f, 1300);
    EXPECT_FALSE(r.send);
    f.cursor.visible = true;
    f.cursor.width = f.cursor.height = 1;
    f.cursor.x = f.cursor.y = 5;
    f.cursor.mask.assign(cursor_mask_bytes(1, 1, false), 0);
    r = step(f, 1400);
    EXPECT_EQ(r.encoding, "cursor208");
    EXPECT_TRUE(r.image.empty());
    EXPECT_TRUE(build_perf208_frame(f, r, 7, "t").contains("cursor208"));

    const int pngs = codec.png_calls;
    r = step(f, 3200);  // 2 s after the first anchor, unchanged: a fresh PNG (the last image was a patch)
    EXPECT_EQ(r.encoding, "anchor208");
    // Calls took the numbers from 100 upwards, including the one at 1300 that sent nothing, so
    // this sixth call is 105.
    EXPECT_EQ(r.anchor_sequence, 105u);
    EXPECT_EQ(codec.png_calls, pngs + 1);
    // Exactly 2000 ms after the anchor at 3200, which already counts as due.
    r = step(f, 5200);  // unchanged again: the stored PNG goes out as it is
    EXPECT_EQ(r.encoding, "anchor208");
    EXPECT_EQ(codec.png_calls, pngs + 1);
}

TEST_F(Perf208PlannerTest, FortyPercentIsStillAPatch) {
    // 1280x640: 20 block columns; 8 of them are exactly 40 % of the area.
    CapturedFrame f = solid_frame(1280, 640, 1, 1, 1);
    step(f, 1000);
    CapturedFrame at40 = f;
    fill_rect(at40, {0, 0, 512, 640}, 9, 9, 9);  // 8 of 20 columns = 40 %
    EXPECT_EQ(step(at40, 1100).encoding, "patch208");
    // Without the reset the next step would be compared with the picture committed above instead
    // of starting from a fresh anchor.
    planner.reset();
    step(f, 2000);
    CapturedFrame above = f;
    // One column past 512 pulls in a whole further block column, so the box is 576 wide.
    fill_rect(above, {0, 0, 513, 640}, 9, 9, 9);  // 9 columns = 45 %
    EXPECT_EQ(step(above, 2100).encoding, "jpeg");
}

TEST_F(Perf208PlannerTest, ReturnToTheAnchorIsANewAnchorAndFailedAnchorsAreReplanned) {
    const CapturedFrame base = solid_frame(320, 200, 5, 5, 5);
    step(base, 1000);
    CapturedFrame changed = base;
    fill_rect(changed, {0, 0, 4, 4}, 99, 0, 0);
    EXPECT_EQ(step(changed, 1100).encoding, "patch208");
    const Perf208Frame back = step(base, 1200);
    EXPECT_EQ(back.encoding, "anchor208");
    // Only 200 ms have passed, so no anchor is due by time. It is the match with the stored anchor
    // that makes this one, under its own sequence number 102.
    EXPECT_EQ(back.anchor_sequence, 102u);

    // An anchor that did not go out: the next round plans a new one.
    Perf208Frame unsent = planner.plan(changed, 200, 1300, false, 0.86f, codec);
    EXPECT_EQ(unsent.encoding, "patch208");
    // Neither plan here is committed. Clearing the held flag alone must turn the same picture from
    // a patch into an anchor 1 ms later.
    planner.forget_anchor_held();
    EXPECT_EQ(planner.plan(changed, 201, 1301, false, 0.86f, codec).encoding, "anchor208");
}

TEST_F(Perf208PlannerTest, OversizeImagesFallBackAndFinallyFail) {
    const CapturedFrame f = solid_frame(320, 200, 5, 5, 5);
    codec.size_override = [](bool png, const ImageRegion&, float q) -> long {
        if (png) return 4'000'000;           // no PNG fits: the anchor falls through to JPEG
        return q > 0.7f ? 4'000'000 : 1000;  // only the 0.6 retry fits
    };
    // The PNG is too big and no anchor was committed to compare with, so plan goes straight to
    // JPEG, first at 0.86 and then at 0.6.
    Perf208Frame r = step(f, 1000);
    EXPECT_EQ(r.encoding, "jpeg");
    EXPECT_EQ(codec.jpeg_qualities.back(), 0.6f);
    EXPECT_EQ(r.image.size(), 1000u);
    // One byte over the limit, for PNG and JPEG alike, so each choice runs out and plan throws.
    codec.size_override = [](bool, const ImageRegion&, float) -> long { return 3833857; };
    EXPECT_THROW(planner.plan(f, 1, 3000, true, 0.86f, codec), std::runtime_error);
}

TEST_F(Perf208PlannerTest, RefusesFramesThePathDoesNotCarry) {
    CapturedFrame wide = solid_frame(1921, 10, 0, 0, 0);
    try {
        planner.plan(wide, 1, 1, false, 0.8f, codec);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "성능 화면 형식이 올바르지 않습니다.");
    }
    CapturedFrame big_cursor = solid_frame(100, 100, 0, 0, 0);
    big_cursor.cursor.visible = true;
    big_cursor.cursor.width = 129;
    big_cursor.cursor.height = 10;
    // The mask is sized for exactly 129x10, so a wrong mask length cannot be what causes the
    // refusal.
    big_cursor.cursor.mask.assign(cursor_mask_bytes(129, 10, false), 0);
    EXPECT_THROW(planner.plan(big_cursor, 1, 1, false, 0.8f, codec), std::runtime_error);
    CapturedFrame short_pixels = solid_frame(10, 10, 0, 0, 0);
    // Leaves 399 of the 400 bytes a 10x10 frame needs.
    short_pixels.pixels.pop_back();
    EXPECT_THROW(planner.plan(short_pixels, 1, 1, false, 0.8f, codec), std::runtime_error);
}

TEST(Perf208Frame, PayloadMembersByEncoding) {
    const CapturedFrame f = solid_frame(10, 10, 0, 0, 0);
    Perf208Frame patch;
    patch.encoding = "patch208";
    patch.rect = {0, 0, 4, 4};
    patch.anchor_sequence = 3;
    // A patch has one member more than an anchor, and an anchor one more than a JPEG. The encoding
    // string alone decides, as the other fields stay the same.
    EXPECT_EQ(build_perf208_frame(f, patch, 4, "t").as_object().size(), 14u);
    patch.encoding = "anchor208";
    EXPECT_EQ(build_perf208_frame(f, patch, 4, "t").as_object().size(), 13u);
    patch.encoding = "jpeg";
    EXPECT_EQ(build_perf208_frame(f, patch, 4, "t").as_object().size(), 12u);
}

}  // namespace
}  // namespace qor
