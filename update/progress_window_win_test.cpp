/*
 * Drives a real progress window from the test thread and reads its controls back through window
 * messages. Posts are shown later by the window thread, so the tests poll for the last control
 * that a refresh writes and then read the others directly. They need a desktop on which windows
 * can be created.
 */
#include "update/progress_window_win.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vlupdate::core220 {
namespace {

// The test relies on the children being listed in the order create_window makes them.
std::vector<HWND> children_of(HWND window) {
    std::vector<HWND> children;
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

std::wstring text_of(HWND window) {
    wchar_t text[512] = {};
    ::SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    // Holds up to 511 characters; the zeroed buffer gives an empty text if nothing is copied.
    return text;
}

// The window thread refreshes on its own schedule: wait for the condition.
bool eventually(const std::function<bool()>& condition) {
    // Polls every 10 ms for about ten seconds; the condition is tested at least once.
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (!condition()) {
        if (::GetTickCount64() > deadline) return false;
        ::Sleep(10);
    }
    return true;
}

TEST(ProgressWindow, ShowsThePostedDownloadAndCannotBeClosed) {
    std::unique_ptr<ProgressWindow> window = ProgressWindow::open(L"2.3.9", L"벨노르 원격지원 · 고객용 업데이트");
    // No wait is needed, as open() returns only once the window exists or has failed.
    const HWND top = window->window();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(text_of(top), L"벨노르 · 자동 업데이트");
    wchar_t class_name[64] = {};
    ::GetClassNameW(top, class_name, 64);
    EXPECT_STREQ(class_name, kProgressWindowClass);
    const std::vector<HWND> children = children_of(top);
    // Title, versions, stage, bar and detail.
    ASSERT_EQ(children.size(), 5u);
    const HWND versions = children[1], stage = children[2], bar = children[3], detail = children[4];
    EXPECT_EQ(text_of(children[0]), L"벨노르 원격지원 · 고객용 업데이트");

    window->set_target_version(L"2.4.0");
    window->post(1, L"", 5242880, 10485760);
    EXPECT_TRUE(eventually([&] { return text_of(detail) == L"5.0 MB / 10.0 MB  (50%)"; })) << text_of(detail).size();
    // refresh() writes the detail line after the bar and the other lines, so once the detail
    // matches these are up to date as well.
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 500);
    EXPECT_EQ(::GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE, 0);
    EXPECT_EQ(text_of(versions), L"현재 v2.3.9  →  v2.4.0");
    EXPECT_EQ(text_of(stage), L"업데이트 다운로드 중");

    // Neither the close button nor Alt+F4 ends it.
    ::SendMessageW(top, WM_CLOSE, 0, 0);
    ::SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    // SendMessageW returns after the message was handled, so a window that closed would already be
    // gone here.
    EXPECT_TRUE(::IsWindow(top));

    // Many posts: the last one shows.
    for (std::uint64_t i = 0; i <= 100; ++i) window->post(1, L"", i * 104857, 10485700);
    window->post(8, L"", 0, 0);
    EXPECT_TRUE(eventually([&] { return ::SendMessageW(bar, PBM_GETPOS, 0, 0) == 1000; }));
    // The last download post is 100% and also puts the bar at 1000; only this text proves that
    // stage 8 arrived.
    EXPECT_TRUE(eventually([&] { return text_of(detail) == L"새 프로그램의 정상 시작을 확인했습니다."; }));
    window->post(9, L"실패 설명", 0, 0);
    EXPECT_TRUE(eventually([&] { return text_of(detail) == L"실패 설명"; }));
    EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    EXPECT_EQ(text_of(stage), L"업데이트를 완료하지 못했습니다");

    ProgressWindow::close(window);
    EXPECT_EQ(window, nullptr);
    // close() has joined the thread, so the window is gone without polling.
    EXPECT_FALSE(::IsWindow(top));
}

// Closing right after opening may overtake the first showing of the window; it must still end
// without hanging and leave no window.
TEST(ProgressWindow, OpenAndCloseAtOnce) {
    {
        std::unique_ptr<ProgressWindow> window = ProgressWindow::open(L"2.3.9", L"t");
        const HWND top = window->window();
        ProgressWindow::close(window);
        EXPECT_FALSE(::IsWindow(top));
    }
}

}  // namespace
}  // namespace vlupdate::core220
