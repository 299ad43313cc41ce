#include "screen/duplication.h"

#include <gtest/gtest.h>

#include "screen/duplication_testing.h"

namespace qor {
namespace {

using testing::FakeDuplicationHost;
using testing::idle_frame;
using testing::lost_frame;
using testing::new_frame;
using testing::solid_image;
using testing::timeout_frame;

constexpr ScreenRect kRect{0, 0, 64, 32};
constexpr int kIndex = 0;
constexpr std::uint64_t kEpoch = 7;

CapturedFrame gdi_frame_of(const BgraImage& image) {
    CapturedFrame f;
    f.pixels = image.pixels;
    f.width = image.width;
    f.height = image.height;
    return f;
}

class DuplicatorTest : public ::testing::Test {
protected:
    FakeDuplicationHost host;
    Duplicator dup{host.make_source()};
    BgraImage grey = solid_image(64, 32, 90, 90, 90);

    std::optional<BgraImage> acquire() { return dup.acquire(kRect, kIndex, kEpoch, host); }
    int verify(const CapturedFrame& frame) {
        bool lost = false;
        return dup.verify(kRect, kIndex, kEpoch, frame, host, lost);
    }
    auto& script() { return *host.script; }
};

TEST_F(DuplicatorTest, ReusesTheCacheOnAnIdleDesktopUntilGdiMustConfirmIt) {
    script().frames = {new_frame(grey), timeout_frame(), idle_frame(), timeout_frame()};
    const std::uint64_t t0 = host.now;
    auto first = acquire();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixels, grey.pixels);
    EXPECT_TRUE(dup.confirmed());
    EXPECT_EQ(script().opens, 1);

    host.now = t0 + 1000;
    EXPECT_TRUE(acquire());  // time-out: cached copy
    host.now = t0 + 1499;
    EXPECT_TRUE(acquire());  // content-free frame: cached copy
    host.now = t0 + 1500;
    EXPECT_FALSE(acquire());  // time-out, window over
    EXPECT_TRUE(dup.verify_pending());

    const int acquires = script().acquires;
    EXPECT_FALSE(acquire());  // no acquisition while a confirmation is pending
    EXPECT_EQ(script().acquires, acquires);

    BgraImage alpha_only = grey;
    alpha_only.pixels[3] = 0;
    host.now = t0 + 2000;
    EXPECT_EQ(verify(gdi_frame_of(alpha_only)), kVerifyConfirmed);
    EXPECT_FALSE(dup.verify_pending());
    host.now = t0 + 3499;
    EXPECT_TRUE(acquire());  // within 1500 ms of the confirmation
    EXPECT_EQ(script().releases, 2);  // the two acquired frames
    EXPECT_EQ(script().opens, 1);
}

TEST_F(DuplicatorTest, NewImagesDoNotRenewTheReuseWindow) {
    BgraImage white = solid_image(64, 32, 250, 250, 250);
    script().frames = {new_frame(grey), new_frame(white), timeout_frame()};
    const std::uint64_t t0 = host.now;
    ASSERT_TRUE(acquire());
    host.now = t0 + 1000;
    auto second = acquire();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels, white.pixels);
    host.now = t0 + 1500;
    EXPECT_FALSE(acquire());
    EXPECT_TRUE(dup.verify_pending());
}

TEST_F(DuplicatorTest, OneRedByteMakesTheTargetUnreliableUntilANewEpoch) {
    script().frames = {new_frame(grey), timeout_frame()};
    const std::uint64_t t0 = host.now;
    ASSERT_TRUE(acquire());
    host.now = t0 + 1600;
    EXPECT_FALSE(acquire());
    BgraImage changed = grey;
    changed.pixels[4 * 100 + 2] ^= 1;
    EXPECT_EQ(verify(gdi_frame_of(changed)), kVerifyMismatch);
    EXPECT_TRUE(dup.unreliable());
    EXPECT_FALSE(dup.is_open());

    const int opens = script().opens, acquires = script().acquires;
    host.now += 60000;
    EXPECT_FALSE(acquire());
    EXPECT_EQ(script().opens, opens);
    EXPECT_EQ(script().acquires, acquires);
    EXPECT_EQ(verify(gdi_frame_of(grey)), kVerifyMismatch);  // stays unreliable

    script().frames = {new_frame(grey)};
    EXPECT_TRUE(dup.acquire(kRect, kIndex, kEpoch + 1, host));  // capture reset: fresh target
    EXPECT_FALSE(dup.unreliable());
    EXPECT_EQ(script().opens, opens + 1);
}

TEST_F(DuplicatorTest, FailedOpenWaitsFiveSeconds) {
    script().open_succeeds = false;
    const std::uint64_t t0 = host.now;
    EXPECT_FALSE(acquire());
    EXPECT_EQ(script().opens, 1);
    host.now = t0 + 4999;
    EXPECT_FALSE(acquire());
    EXPECT_EQ(script().opens, 1);
    script().open_succeeds = true;
    script().frames = {new_frame(grey)};
    host.now = t0 + 5000;
    EXPECT_TRUE(acquire());
    EXPECT_EQ(script().opens, 2);
}

TEST_F(DuplicatorTest, AccessLostReleasesEverythingAndRetriesAfterOneSecond) {
    script().frames = {new_frame(grey), lost_frame(), new_frame(grey)};
    const std::uint64_t t0 = host.now;
    ASSERT_TRUE(acquire());
    const int resets = script().resets;
    host.now = t0 + 10;
    EXPECT_FALSE(acquire());
    EXPECT_FALSE(dup.is_open());
    EXPECT_FALSE(dup.confirmed());
    EXPECT_GT(script().resets, resets);
    host.now = t0 + 1009;
    EXPECT_FALSE(acquire());
    EXPECT_EQ(script().opens, 1);
    host.now = t0 + 1010;
    EXPECT_TRUE(acquire());
    EXPECT_EQ(script().opens, 2);
    EXPECT_TRUE(dup.confirmed());  // the first image after a restart confirms again
}

TEST_F(DuplicatorTest, LayoutChangeStartsAFreshTargetOnTheNewRect) {
    script().frames = {new_frame(grey), new_frame(solid_image(80, 32, 90, 90, 90))};
    ASSERT_TRUE(acquire());
    const ScreenRect moved{0, 0, 80, 32};
    EXPECT_TRUE(dup.acquire(moved, kIndex, kEpoch, host));
    ASSERT_TRUE(script().last_open_rect);
    EXPECT_EQ(*script().last_open_rect, moved);
    EXPECT_EQ(script().opens, 2);
}

TEST_F(DuplicatorTest, HiddenPointerBlankOrMisSizedImagesEmptyTheCache) {
    script().frames = {new_frame(grey), new_frame(grey, false), idle_frame(), new_frame(solid_image(64, 32, 0, 0, 0)),
                       new_frame(solid_image(63, 32, 90, 90, 90)), timeout_frame()};
    ASSERT_TRUE(acquire());
    EXPECT_FALSE(acquire());  // pointer not visible: cache emptied
    EXPECT_FALSE(acquire());  // idle frame, no cache to reuse: read, which yields nothing here
    EXPECT_FALSE(acquire());  // black image
    EXPECT_FALSE(acquire());  // wrong size
    EXPECT_FALSE(acquire());  // time-out, nothing cached
    EXPECT_EQ(script().releases, 5);
}

TEST_F(DuplicatorTest, RefusesInvalidTargets) {
    EXPECT_FALSE(dup.acquire(kRect, 16, kEpoch, host));
    EXPECT_FALSE(dup.acquire(kRect, -1, kEpoch, host));
    EXPECT_FALSE(dup.acquire(kRect, kIndex, 0, host));
    EXPECT_FALSE(dup.acquire({0, 0, 8193, 10}, kIndex, kEpoch, host));
    EXPECT_FALSE(dup.acquire({0, 0, 3841, 2160}, kIndex, kEpoch, host));
    EXPECT_FALSE(dup.acquire({5, 0, 5, 10}, kIndex, kEpoch, host));
    EXPECT_EQ(script().opens, 0);
    EXPECT_FALSE(dup.active());
}

TEST_F(DuplicatorTest, VerifyResultsWithoutAPendingConfirmation) {
    EXPECT_EQ(verify(gdi_frame_of(grey)), kVerifyNotComparable);  // no target yet
    script().frames = {new_frame(grey)};
    ASSERT_TRUE(acquire());
    EXPECT_EQ(verify(gdi_frame_of(grey)), kVerifyNothing);
    bool lost = false;
    EXPECT_EQ(dup.verify(kRect, kIndex, 0, gdi_frame_of(grey), host, lost), kVerifyNothing);
    EXPECT_EQ(dup.verify(kRect, 1, kEpoch, gdi_frame_of(grey), host, lost), kVerifyNotComparable);
    EXPECT_EQ(verify(gdi_frame_of(solid_image(64, 32, 0, 0, 0))), kVerifyNotComparable);  // blank GDI frame
    EXPECT_EQ(verify(gdi_frame_of(solid_image(32, 32, 90, 90, 90))), kVerifyNotComparable);
    EXPECT_FALSE(lost);
    host.normal = false;
    EXPECT_EQ(dup.verify(kRect, kIndex, kEpoch, gdi_frame_of(grey), host, lost), kVerifyNotComparable);
    EXPECT_TRUE(lost);
}

TEST(DuplicationSlot, CreatesOnFirstUseAndDropsWhenTheDesktopChanges) {
    FakeDuplicationHost host;
    std::unique_ptr<Duplicator> slot;
    EXPECT_FALSE(duplicate_into(slot, host, kRect, kIndex, 0));
    EXPECT_FALSE(slot);  // epoch 0: no duplicator at all
    EXPECT_EQ(verify_in(slot, host, kRect, kIndex, kEpoch, {}), kVerifyNothing);

    host.script->frames = {new_frame(solid_image(64, 32, 90, 90, 90))};
    EXPECT_TRUE(duplicate_into(slot, host, kRect, kIndex, kEpoch));
    ASSERT_TRUE(slot);
    EXPECT_EQ(host.sources_made, 1);

    host.normal = false;
    EXPECT_FALSE(duplicate_into(slot, host, kRect, kIndex, kEpoch));
    EXPECT_FALSE(slot);
    EXPECT_TRUE(host.script->destroyed);

    // The desktop stops being normal during the acquire.
    host.normal = true;
    host.script = std::make_shared<testing::DuplicationScript>();
    host.normal_checks_left = 1;
    try {
        duplicate_into(slot, host, kRect, kIndex, kEpoch);
        ADD_FAILURE() << "no exception";
    } catch (const DesktopCaptureError& e) {
        EXPECT_STREQ(e.what(), "일반 데스크톱이 변경되었습니다.");
    }
    EXPECT_FALSE(slot);

    // verify drops the duplicator when the desktop is gone.
    host.normal = true;
    host.normal_checks_left = -1;
    host.script = std::make_shared<testing::DuplicationScript>();
    host.script->frames = {new_frame(solid_image(64, 32, 90, 90, 90))};
    ASSERT_TRUE(duplicate_into(slot, host, kRect, kIndex, kEpoch));
    host.normal = false;
    EXPECT_EQ(verify_in(slot, host, kRect, kIndex, kEpoch, gdi_frame_of(solid_image(64, 32, 90, 90, 90))),
              kVerifyNotComparable);
    EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace qor
