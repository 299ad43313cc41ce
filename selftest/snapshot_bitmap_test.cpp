#include "selftest/snapshot_bitmap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::uint8_t> picture(std::int32_t w, std::int32_t h) {
    auto header = snapshot_bitmap_header(w, h);
    std::vector<std::uint8_t> file(header->begin(), header->end());
    file.resize(file.size() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0x7F);
    return file;
}

TEST(SnapshotBitmap, HeaderIsTopDown32BitWithoutPadding) {
    const auto h = snapshot_bitmap_header(3, 2);
    ASSERT_TRUE(h);
    const std::uint8_t expected[54] = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                       40, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 32, 0,
                                       0, 0, 0, 0, 24, 0, 0, 0};
    EXPECT_TRUE(std::equal(h->begin(), h->end(), expected));
}

TEST(SnapshotBitmap, SidesOutsideTheRangeHaveNoHeader) {
    struct Case { std::int32_t w, h; bool ok; };
    for (const Case c : {Case{1, 1, true}, Case{4096, 4096, true}, Case{0, 5, false}, Case{5, 0, false},
                         Case{4097, 1, false}, Case{1, 4097, false}, Case{-3, 2, false}}) {
        EXPECT_EQ(snapshot_bitmap_header(c.w, c.h).has_value(), c.ok) << c.w << "x" << c.h;
    }
}

TEST(SnapshotBitmap, ReaderTakesOnlyWholeFilesOfTheWritersForm) {
    const auto good = picture(5, 7);
    const auto size = read_snapshot_bitmap(good);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 5);
    EXPECT_EQ(size->height, 7);

    auto shorter = good;
    shorter.pop_back();
    EXPECT_FALSE(read_snapshot_bitmap(shorter));
    auto bottom_up = good;
    bottom_up[22] = 7, bottom_up[23] = bottom_up[24] = bottom_up[25] = 0;
    EXPECT_FALSE(read_snapshot_bitmap(bottom_up));
    auto most_negative = good;
    most_negative[22] = most_negative[23] = most_negative[24] = 0, most_negative[25] = 0x80;
    EXPECT_FALSE(read_snapshot_bitmap(most_negative));
    auto bits24 = good;
    bits24[28] = 24;
    EXPECT_FALSE(read_snapshot_bitmap(bits24));
}

}  // namespace
