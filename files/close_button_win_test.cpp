// The caption close button followed by hand, through real messages to a real
// window; the button's rectangle comes from the test because Wine may not
// answer WM_GETTITLEBARINFOEX.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "files/close_button_win.h"

namespace qor::direct::files {
namespace {

// A hidden tool window with a caption and a close button, of its own class.
HWND make_captioned_window(WNDPROC proc, const wchar_t* class_name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    RegisterClassW(&wc);
    return CreateWindowExW(WS_EX_TOOLWINDOW, class_name, L"t", WS_CAPTION | WS_SYSMENU, 100, 100, 560, 430, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

struct TrackedWindow {
    static inline CloseButtonTracker* tracker = nullptr;
    static inline int closes = 0;
    HWND window = nullptr;

    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (tracker && tracker->handle(w, m, wp, lp)) return 0;
        if (m == WM_CLOSE) {
            ++closes;
            ShowWindow(w, SW_HIDE);
            return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
    }
    TrackedWindow() : window(make_captioned_window(proc, L"VlnCloseButtonTest")) { ShowWindow(window, SW_SHOWNORMAL); }
    ~TrackedWindow() { DestroyWindow(window); }
};

// A button rectangle in the window's top right corner, in screen coordinates.
std::optional<RECT> test_rect(HWND window) {
    RECT frame{};
    GetWindowRect(window, &frame);
    return RECT{frame.right - 40, frame.top + 2, frame.right - 2, frame.top + 22};
}

LPARAM screen_point(LONG x, LONG y) { return MAKELPARAM(x, y); }

TEST(CloseButtonWin, PressAndReleaseInsideHidesOutsideDoesNot) {
    CloseButtonTracker tracker(test_rect);
    TrackedWindow::tracker = &tracker;
    TrackedWindow::closes = 0;
    TrackedWindow w;
    ASSERT_TRUE(IsWindowVisible(w.window));
    const RECT button = *test_rect(w.window);

    SendMessageW(w.window, WM_NCLBUTTONDOWN, HTCLOSE, screen_point(button.left + 5, button.top + 5));
    EXPECT_EQ(tracker.tracked(), w.window);
    EXPECT_EQ(GetCapture(), w.window);
    SendMessageW(w.window, WM_NCLBUTTONUP, HTCAPTION, screen_point(button.left - 100, button.top + 5));
    EXPECT_EQ(tracker.tracked(), nullptr);
    EXPECT_NE(GetCapture(), w.window);
    EXPECT_TRUE(IsWindowVisible(w.window));

    SendMessageW(w.window, WM_NCLBUTTONDOWN, HTCLOSE, screen_point(button.left + 5, button.top + 5));
    SendMessageW(w.window, WM_NCLBUTTONUP, HTCLOSE, screen_point(button.left + 5, button.top + 5));
    EXPECT_FALSE(IsWindowVisible(w.window));
    EXPECT_EQ(TrackedWindow::closes, 0);  // hidden by the tracking, no close command
    EXPECT_TRUE(IsWindow(w.window));

    // A client-area release is converted to screen coordinates first.
    ShowWindow(w.window, SW_SHOWNORMAL);
    SendMessageW(w.window, WM_NCLBUTTONDOWN, HTCLOSE, 0);
    POINT client{button.left + 5, button.top + 5};
    ScreenToClient(w.window, &client);
    SendMessageW(w.window, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
    EXPECT_FALSE(IsWindowVisible(w.window));
    TrackedWindow::tracker = nullptr;
}

TEST(CloseButtonWin, WithoutARectangleThePressGoesOnToTheSystem) {
    CloseButtonTracker tracker([](HWND) { return std::optional<RECT>(); });
    TrackedWindow::tracker = &tracker;
    TrackedWindow w;
    EXPECT_FALSE(tracker.handle(w.window, WM_NCLBUTTONDOWN, HTCLOSE, 0));
    EnableWindow(w.window, FALSE);
    CloseButtonTracker with_rect(test_rect);
    EXPECT_FALSE(with_rect.handle(w.window, WM_NCLBUTTONDOWN, HTCLOSE, 0));  // disabled
    EnableWindow(w.window, TRUE);
    EXPECT_TRUE(with_rect.handle(w.window, WM_NCLBUTTONDOWN, HTCLOSE, 0));
    EXPECT_FALSE(with_rect.handle(w.window, WM_CANCELMODE, 0, 0));
    EXPECT_EQ(with_rect.tracked(), nullptr);
    TrackedWindow::tracker = nullptr;
}

// A window that answers WM_GETTITLEBARINFOEX itself, as Windows does for a
// captioned window, with the close button's rectangle and state the case
// gives: what close_button_rect makes of each answer, whether or not the
// system here answers.
struct AnsweringWindow {
    static inline RECT button{};
    static inline DWORD state = 0;
    HWND window = nullptr;

    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_GETTITLEBARINFOEX) {
            auto* info = reinterpret_cast<TITLEBARINFOEX*>(lp);
            info->rgrect[5] = button;
            info->rgstate[5] = state;
            return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
    }
    AnsweringWindow() : window(make_captioned_window(proc, L"VlnCloseButtonAnswerTest")) {}
    ~AnsweringWindow() { DestroyWindow(window); }
};

TEST(CloseButtonWin, TitleBarAnswersAreCheckedBeforeUse) {
    AnsweringWindow w;
    ASSERT_NE(w.window, nullptr);
    RECT frame{};
    ASSERT_TRUE(GetWindowRect(w.window, &frame));
    const RECT inside{frame.right - 40, frame.top + 2, frame.right - 2, frame.top + 22};
    const struct {
        const char* name;
        RECT button;
        DWORD state;
        bool usable;
    } cases[] = {
        {"a shown button inside the window", inside, 0, true},
        {"the whole window", frame, 0, true},
        {"hidden", inside, STATE_SYSTEM_INVISIBLE, false},
        {"off the screen", inside, STATE_SYSTEM_OFFSCREEN, false},
        {"unavailable", inside, STATE_SYSTEM_UNAVAILABLE, false},
        {"empty", RECT{inside.left, inside.top, inside.left, inside.bottom}, 0, false},
        {"past the right edge", RECT{inside.left, inside.top, frame.right + 1, inside.bottom}, 0, false},
        {"above the top", RECT{inside.left, frame.top - 1, inside.right, inside.bottom}, 0, false},
    };
    for (const auto& c : cases) {
        AnsweringWindow::button = c.button;
        AnsweringWindow::state = c.state;
        const std::optional<RECT> rect = close_button_rect(w.window);
        ASSERT_EQ(rect.has_value(), c.usable) << c.name;
        if (rect) {
            EXPECT_TRUE(EqualRect(&*rect, &c.button)) << c.name;
        }
    }

    // The same answer from a window of another thread is never asked for.
    AnsweringWindow::button = inside;
    AnsweringWindow::state = 0;
    // (Messages are pumped meanwhile, so that a question that did go to this
    // thread would be answered instead of blocking the test.)
    std::optional<RECT> from_other_thread = RECT{};
    std::atomic<bool> done{false};
    std::thread other([&] {
        from_other_thread = close_button_rect(w.window);
        done = true;
    });
    while (!done.load()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    other.join();
    EXPECT_FALSE(from_other_thread.has_value());
}

TEST(CloseButtonWin, WhatTheSystemAnswersHere) {
    TrackedWindow w;
    const std::optional<RECT> rect = close_button_rect(w.window);
    // Windows always answers; Wine may not, and then this shows only that no
    // answer gives no rectangle (the rules on an answer are checked above,
    // with a window that answers). Either way the answer is usable.
    if (rect) {
        RECT frame{};
        GetWindowRect(w.window, &frame);
        EXPECT_GE(rect->left, frame.left);
        EXPECT_LE(rect->right, frame.right);
    }
    RecordProperty("close_button_rect", rect ? "answered" : "none");
    EXPECT_TRUE(is_own_thread_window(w.window));
    EXPECT_FALSE(is_own_thread_window(GetDesktopWindow()));
}

}  // namespace
}  // namespace qor::direct::files
