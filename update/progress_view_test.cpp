/*
 * Pins the exact texts, bar positions and window sizes that the pure functions of the progress
 * view give. No window is needed: each test passes a state or a DPI with a work area and compares
 * the result.
 */
#include "update/progress_view.h"

#include <gtest/gtest.h>

namespace vlupdate::core220 {
namespace {

TEST(ProgressView, DownloadShowsAmountsAndPosition) {
    struct Case {
        std::uint64_t received, total;
        const wchar_t* detail;
        int position;
        bool marquee;
    };
    // The first row is half of the total, so 5242880 * 1000 / 10485760 gives position 500. The
    // texts must match to the character, including the two spaces before the percentage.
    const Case cases[] = {
        {5242880, 10485760, L"5.0 MB / 10.0 MB  (50%)", 500, false},
        {20000000, 10485760, L"10.0 MB / 10.0 MB  (100%)", 1000, false},  // more than announced shows as all
        {0, 67108864, L"0.0 MB / 64.0 MB  (0%)", 0, false},
        {123, 0, L"posted", 0, true},  // no total yet: marquee and the posted text
    };
    for (const Case& c : cases) {
        const ProgressView view = progress_view(L"2.3.9", {1, L"2.4.0", L"posted", c.received, c.total});
        EXPECT_EQ(view.detail, c.detail);
        EXPECT_EQ(view.position, c.position);
        EXPECT_EQ(view.marquee, c.marquee);
        EXPECT_EQ(view.versions, L"현재 v2.3.9  →  v2.4.0");
        EXPECT_EQ(view.stage, L"업데이트 다운로드 중");
    }
}

TEST(ProgressView, StagesWithoutADownload) {
    const ProgressView done = progress_view(L"2.4.0", {8, L"", L"", 0, 0});
    EXPECT_EQ(done.versions, L"현재 v2.4.0");
    EXPECT_EQ(done.position, 1000);
    EXPECT_FALSE(done.marquee);
    EXPECT_EQ(done.detail, L"새 프로그램의 정상 시작을 확인했습니다.");

    // Stage 9 stops the bar at 0 and keeps the posted detail.
    const ProgressView failed = progress_view(L"2.3.9", {9, L"2.4.0", L"failure text", 0, 0});
    EXPECT_EQ(failed.position, 0);
    EXPECT_FALSE(failed.marquee);
    EXPECT_EQ(failed.detail, L"failure text");
    // A stage beyond the table shows the text of stage 9.
    EXPECT_EQ(progress_view(L"2.3.9", {42, L"", L"", 0, 0}).stage, L"업데이트를 완료하지 못했습니다");

    // An empty detail before the end gets the standard sentence.
    const ProgressView checking = progress_view(L"2.3.9", {0, L"", L"", 0, 0});
    EXPECT_TRUE(checking.marquee);
    EXPECT_EQ(checking.detail, L"완료하면 프로그램이 자동으로 실행됩니다. 작업 자료는 보존됩니다.");
}

TEST(ProgressView, WindowSizeFollowsDpiAndWorkArea) {
    // At 144 dpi both lengths grow by half, 620 to 930 and 380 to 570, and still fit 1366 - 24 and
    // 728 - 24.
    EXPECT_EQ(progress_window_size(144, 1366, 728).width, 930);
    EXPECT_EQ(progress_window_size(144, 1366, 728).height, 570);
    EXPECT_EQ(progress_window_size(96, 1920, 1040).width, 620);
    // Here the work area decides: 600 - 24 = 576 and 300 - 24 = 276.
    EXPECT_EQ(progress_window_size(96, 600, 300).width, 576);
    EXPECT_EQ(progress_window_size(96, 600, 300).height, 276);
    EXPECT_EQ(progress_window_size(400, 4000, 4000).width, 1240);  // clamped to 192 dpi
    // Raised to 96 dpi, so the size stays at its base.
    EXPECT_EQ(progress_window_size(10, 4000, 4000).width, 620);
}

}  // namespace
}  // namespace vlupdate::core220
