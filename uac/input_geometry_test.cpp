#include "uac/input_geometry.h"

#include <gtest/gtest.h>

namespace qor::uac {
namespace {

TEST(InputGeometry, ExpectedBoundsValidity) {
    EXPECT_TRUE((ExpectedBounds{0, 0, 0, 1920, 1080}.valid()));
    EXPECT_TRUE((ExpectedBounds{15, -1920, 0, 16384, 16384}.valid()));
    EXPECT_FALSE((ExpectedBounds{16, 0, 0, 1920, 1080}.valid()));
    EXPECT_FALSE((ExpectedBounds{0, 0, 0, 0, 1080}.valid()));
    EXPECT_FALSE((ExpectedBounds{0, 0, 0, 16385, 1080}.valid()));
    EXPECT_FALSE((ExpectedBounds{0, 2147483647, 0, 1, 1}.valid()));
    EXPECT_TRUE((ExpectedBounds{0, 2147483646, 0, 1, 1}.valid()));
}

TEST(InputGeometry, PointsAreClampedIntoTheMonitor) {
    const VirtualScreen screen{0, 0, 3840, 1080};
    // Second monitor at 1920..3840: x 5000 lands on its last column, -10 on its first.
    EXPECT_EQ(absolute_point(1920, 0, 3840, 1080, 5000, 0, screen).dx, 65535);
    EXPECT_EQ(absolute_point(1920, 0, 3840, 1080, -10, 0, screen).dx, 32776);
    EXPECT_EQ(absolute_point(0, 0, 1920, 1080, 0, 2000, screen).dy, 65535);
    EXPECT_EQ(absolute_point(0, 0, 1920, 1080, 0, 0, screen).dx, 0);
    // A virtual desktop one pixel wide does not divide by zero.
    EXPECT_EQ(absolute_point(0, 0, 1, 1, 7, 7, VirtualScreen{0, 0, 1, 1}).dx, 0);
}

}  // namespace
}  // namespace qor::uac
