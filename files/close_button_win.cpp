#include "files/close_button_win.h"

#include <windowsx.h>

namespace qor::direct::files {
namespace {

constexpr int kCloseElement = 5;

bool inside(const RECT& rect, POINT point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

bool is_own_thread_window(HWND window) {
    DWORD process = 0;
    return window && IsWindow(window) && GetWindowThreadProcessId(window, &process) == GetCurrentThreadId() &&
           process == GetCurrentProcessId();
}

std::optional<RECT> close_button_rect(HWND window) {
    if (!is_own_thread_window(window)) return std::nullopt;
    TITLEBARINFOEX info{};
    info.cbSize = sizeof(info);
    SendMessageW(window, WM_GETTITLEBARINFOEX, 0, reinterpret_cast<LPARAM>(&info));
    const DWORD state = info.rgstate[kCloseElement];
    if (state & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN | STATE_SYSTEM_UNAVAILABLE)) return std::nullopt;
    const RECT button = info.rgrect[kCloseElement];
    RECT frame{};
    if (IsRectEmpty(&button) || !GetWindowRect(window, &frame)) return std::nullopt;
    if (button.left < frame.left || button.top < frame.top || button.right > frame.right ||
        button.bottom > frame.bottom) {
        return std::nullopt;
    }
    return button;
}

bool CloseButtonTracker::usable(HWND window) const {
    return is_own_thread_window(window) && IsWindowVisible(window) && IsWindowEnabled(window);
}

void CloseButtonTracker::stop() {
    const HWND window = tracked_;
    tracked_ = nullptr;
    if (!window) return;
    if (GetCapture() == window) ReleaseCapture();
    if (IsWindow(window)) SetWindowPos(window, nullptr, 0, 0, 0, 0,
                                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CloseButtonTracker::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (tracked_ && window != tracked_) return false;
    switch (message) {
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
        if (wparam != HTCLOSE) return false;
        stop();
        const HWND captured = GetCapture();
        if (!usable(window) || !rect_of_(window) || (captured && captured != window)) return false;
        SetCapture(window);
        if (GetCapture() != window) return false;
        tracked_ = window;
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return true;
    }
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP: {
        if (!tracked_) return false;
        POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        bool hide = GetCapture() == window && usable(window);
        if (hide && message == WM_LBUTTONUP) hide = ClientToScreen(window, &point) != FALSE;
        const std::optional<RECT> button = hide ? rect_of_(window) : std::nullopt;
        stop();
        if (button && inside(*button, point)) ShowWindow(window, SW_HIDE);
        return true;
    }
    case WM_SHOWWINDOW:
    case WM_ENABLE:
        if (!wparam) stop();
        return false;
    case WM_WINDOWPOSCHANGING:
        if (reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_HIDEWINDOW) stop();
        return false;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
    case WM_DESTROY:
    case WM_NCDESTROY: stop(); return false;
    default: return false;
    }
}

}  // namespace qor::direct::files
