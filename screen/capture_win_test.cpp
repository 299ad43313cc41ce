// Capture refusals that need no particular picture on the screen: argument
// checks, the monitor index rules and a thread bound to another desktop.
#include "screen/capture_win.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "screen/capture_outcome_testing.h"
#include "screen/desktop_win.h"
#include "screen/monitors_win.h"
#include "screen/thumbnail_win.h"

namespace qor {
namespace {

using capture_testing::Outcome;
using capture_testing::outcome_of;

class CaptureRefusals : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(CaptureRefusals, LocalDefaultDesktopIsNormal) {
    bool is_default = false;
    EXPECT_TRUE(probe_input_desktop(&is_default));
    EXPECT_TRUE(is_default);
    EXPECT_FALSE(is_remote_session());
    EXPECT_TRUE(input_desktop_is_normal());
    const auto monitors = list_monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_TRUE(monitors[0].primary);
}

TEST_F(CaptureRefusals, ArgumentsAndIndices) {
    const int count = static_cast<int>(list_monitors().size());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
        bool desktop_error;
    };
    const Case cases[] = {
        {"frame index -1", [] { capture_frame(-1, 8192, 8192, 1); }, "현재 모니터를 확인해 주세요.", true},
        {"frame index = count", [&] { capture_frame(count, 8192, 8192, 1); }, "현재 모니터를 확인해 주세요.", true},
        {"frame max 0", [] { capture_frame(0, 0, 720, 1); }, "현재 일반 데스크톱을 확인해 주세요.", true},
        {"frame max 8193", [] { capture_frame(0, 8193, 720, 1); }, "현재 일반 데스크톱을 확인해 주세요.", true},
        {"still max 3841", [] { capture_monitor_jpeg(0, 3841, 2160, 0.5f, false); },
         "유효하지 않은 화면 크기 또는 화질입니다.", false},
        {"still NaN quality", [&] { capture_monitor_jpeg(0, 1920, 1080, nan, false); },
         "유효하지 않은 화면 크기 또는 화질입니다.", false},
        {"fast 1921", [] { capture_fast_frame(0, 1921, 1080); },
         "고속 화면 전송은 현재 일반 데스크톱에서만 사용할 수 있습니다.", true},
        {"fast 1081", [] { capture_fast_frame(0, 1920, 1081); },
         "고속 화면 전송은 현재 일반 데스크톱에서만 사용할 수 있습니다.", true},
    };
    for (const Case& c : cases) {
        const Outcome o = outcome_of(c.call);
        EXPECT_EQ(o.text, c.text) << c.what;
        EXPECT_EQ(o.desktop_error, c.desktop_error) << c.what;
    }
    EXPECT_FALSE(monitor_thumbnail_jpeg(-1));
    EXPECT_FALSE(monitor_thumbnail_jpeg(count));
}

// A thread bound to a desktop that is not the input desktop. (Wine cannot
// make another desktop the input desktop, so this shows the "thread is not
// on the input desktop" side of the secure-desktop rules.)
TEST_F(CaptureRefusals, ThreadOnAnotherDesktop) {
    HDESK desktop = CreateDesktopW(L"VlnScreenTestDesk", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desktop, nullptr);
    Outcome frame, still;
    bool probed = true, thumbnail = true, bound = false;
    std::thread worker([&] {
        bound = SetThreadDesktop(desktop) != FALSE;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        probed = probe_input_desktop(nullptr);
        frame = outcome_of([] { capture_frame(0, 8192, 8192, 1); });
        still = outcome_of([] { capture_monitor_jpeg(0, 1920, 1080, 0.5f, false); });
        thumbnail = monitor_thumbnail_jpeg(0).has_value();
        CoUninitialize();
    });
    worker.join();
    CloseDesktop(desktop);
    ASSERT_TRUE(bound);
    EXPECT_FALSE(probed);
    EXPECT_EQ(frame.text, "현재 일반 데스크톱을 확인해 주세요.");
    EXPECT_TRUE(frame.desktop_error);
    EXPECT_EQ(still.text, "보안 또는 입력 데스크톱이 변경되었습니다.");
    EXPECT_TRUE(still.desktop_error);
    EXPECT_FALSE(thumbnail);
}

}  // namespace
}  // namespace qor
