// Follows a press on a window's caption close button by hand, so that the
// release inside the button only hides the window and the system's close
// command never runs. When following cannot start (no title-bar answer, the
// window disabled or hidden, the mouse captured elsewhere) the press is left
// to DefWindowProcW, whose close command the window answers by hiding too.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace qor::direct::files {

// The caption close button's rectangle in screen coordinates, from
// WM_GETTITLEBARINFOEX: none unless the window is this thread's, the button
// is shown and available, and its rectangle is non-empty and inside the
// window's.
std::optional<RECT> close_button_rect(HWND window);

// The window exists and this process's current thread created it.
bool is_own_thread_window(HWND window);

class CloseButtonTracker {
public:
    using RectOf = std::function<std::optional<RECT>(HWND)>;
    explicit CloseButtonTracker(RectOf rect_of = close_button_rect) : rect_of_(std::move(rect_of)) {}
    ~CloseButtonTracker() { stop(); }
    CloseButtonTracker(const CloseButtonTracker&) = delete;
    CloseButtonTracker& operator=(const CloseButtonTracker&) = delete;

    // True when the message was handled (its result is 0).
    bool handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HWND tracked() const { return tracked_; }

private:
    void stop();
    bool usable(HWND window) const;

    RectOf rect_of_;
    HWND tracked_ = nullptr;
};

}  // namespace qor::direct::files
