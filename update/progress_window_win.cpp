/*
 * Runs the update window on its own thread. open() starts the thread and waits until run() reports
 * ready; post() stores the newest state under the mutex and sends at most one pending refresh
 * message, and refresh() on the window thread copies that state and writes it into the controls.
 * close() sends a destroy message and joins. The mutex guards the state, the flags and the window
 * handle, while the controls, fonts and brush belong to the window thread.
 */
#include "update/progress_window_win.h"

#include <commctrl.h>

#include <algorithm>
#include <system_error>

namespace vlupdate::core220 {
namespace {

constexpr COLORREF kBackground = RGB(18, 31, 49);
constexpr COLORREF kText = RGB(238, 243, 249);
constexpr int kMargin = 24;

HFONT make_font(int height, int weight, int dpi) {
    // A negative height asks for the character height instead of the cell height. The caller owns
    // the font; release_resources deletes it.
    return ::CreateFontW(-scale_length(height, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"맑은 고딕");
}

}  // namespace

ProgressWindow::ProgressWindow(std::wstring current_version, std::wstring title)
    : current_version_(std::move(current_version)), title_(std::move(title)) {}

ProgressWindow::~ProgressWindow() {
    // Destroying a std::thread that is still joinable ends the process, so it has to be joined
    // here. After close() it no longer is joinable.
    if (thread_.joinable()) {
        // Only reached when open() failed half-way: end the loop, then join.
        {
            const std::lock_guard lock(mutex_);
            close_requested_ = true;
            if (window_) ::PostMessageW(window_, kProgressDestroyMessage, 0, 0);
        }
        // Joined without the mutex, because the ending thread takes it in release_resources and
        // would otherwise never finish.
        thread_.join();
    }
}

std::unique_ptr<ProgressWindow> ProgressWindow::open(const std::wstring& current_version, const std::wstring& title) {
    std::unique_ptr<ProgressWindow> window(new ProgressWindow(current_version, title));
    // The thread gets a bare pointer. It stays valid because both close() and the destructor join
    // before the object goes away.
    window->thread_ = std::thread([w = window.get()] { w->run(); });
    std::unique_lock lock(window->mutex_);
    // run() sets ready_ on its failure path too, so this wait also ends when no window could be
    // made.
    window->ready_changed_.wait(lock, [&] { return window->ready_; });
    return window;
}

void ProgressWindow::close(std::unique_ptr<ProgressWindow>& window) {
    if (!window) return;
    // A thread cannot join itself; this is refused before anything is changed.
    if (window->thread_.joinable() && window->thread_.get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    {
        const std::lock_guard lock(window->mutex_);
        // Covers both orders: if the window exists the message below ends it, and if it does not
        // yet, run() finds this flag once creation is done.
        window->close_requested_ = true;
        if (window->window_) ::PostMessageW(window->window_, kProgressDestroyMessage, 0, 0);
    }
    if (window->thread_.joinable()) window->thread_.join();
    window.reset();
}

HWND ProgressWindow::window() const {
    const std::lock_guard lock(mutex_);
    return window_;
}

// Replaces the previous state, so posts that come faster than the window draws are merged and the
// last one shows. Without a window the state is only stored.
void ProgressWindow::post(std::uint32_t stage, std::wstring detail, std::uint64_t received, std::uint64_t total) {
    HWND target = nullptr;
    {
        const std::lock_guard lock(mutex_);
        state_.stage = stage;
        state_.detail = std::move(detail);
        state_.received = received;
        state_.total = total;
        target = window_;
    }
    // exchange returns the old value: only the post that turns the flag from false to true sends a
    // message. If sending fails the flag is taken back, or later posts would wait for a refresh
    // that never comes.
    if (target && !refresh_pending_.exchange(true)) {
        if (!::PostMessageW(target, kProgressRefreshMessage, 0, 0)) refresh_pending_.store(false);
    }
}

void ProgressWindow::set_target_version(const std::wstring& version) {
    // Sends no refresh of its own; the version appears with the next one.
    const std::lock_guard lock(mutex_);
    state_.target_version = version;
}

// The window thread's whole life: create, report ready, pump messages, release. Window creation,
// the message loop and the destruction must share one thread, since Windows ties a window to the
// thread that made it.
void ProgressWindow::run() noexcept {
    try {
        create_window();
        bool close_now = false;
        {
            // Ready is set and the close request read under one lock, so a request made before
            // this point is seen here.
            const std::lock_guard lock(mutex_);
            ready_ = true;
            close_now = close_requested_;
        }
        ready_changed_.notify_all();
        HWND own = window();
        if (own) {
            // Fills the controls before the window is shown, so that it does not appear with empty
            // lines.
            refresh();
            if (close_now) {
                ::PostMessageW(own, kProgressDestroyMessage, 0, 0);
            } else {
                ::ShowWindow(own, SW_SHOWNORMAL);
                ::UpdateWindow(own);
            }
            MSG message;
            // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
            while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    } catch (...) {
        // The update goes on without a visible window.
    }
    {
        // Needed when create_window threw before ready_ was set above; otherwise open() would wait
        // forever.
        const std::lock_guard lock(mutex_);
        ready_ = true;
    }
    ready_changed_.notify_all();
    release_resources();
}

// An early return leaves window_ null, which run() takes as having no window and then ends the
// thread.
void ProgressWindow::create_window() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &ProgressWindow::window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kProgressWindowClass;
    // A class left registered by an earlier window of this process is fine to use again.
    if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    if (HDC screen = ::GetDC(nullptr)) {
        dpi_ = std::clamp(::GetDeviceCaps(screen, LOGPIXELSY), 96, 192);
        ::ReleaseDC(nullptr, screen);
    }
    // These values stay in use if the work area cannot be read.
    RECT work{0, 0, 1024, 768};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const WindowSize size = progress_window_size(dpi_, work.right - work.left, work.bottom - work.top);
    // Centred in the work area: 1366 wide with a 930 wide window leaves 218 on the left.
    const int x = work.left + (work.right - work.left - size.width) / 2;
    const int y = work.top + (work.bottom - work.top - size.height) / 2;

    // Made before the window, whose procedure paints with this brush.
    brush_ = ::CreateSolidBrush(kBackground);
    title_font_ = make_font(21, 600, dpi_);
    normal_font_ = make_font(14, 400, dpi_);

    // The last argument is this object; window_procedure receives it in WM_NCCREATE and keeps it
    // with the window.
    HWND top = ::CreateWindowExW(WS_EX_APPWINDOW, kProgressWindowClass, kProgressWindowTitle,
                                 WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, size.width, size.height, nullptr,
                                 nullptr, instance, this);
    if (!top) return;
    if (HMENU menu = ::GetSystemMenu(top, FALSE)) ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

    // Two margins of 24 and 16 more, so at 96 dpi a 620 wide window has 556 wide lines.
    const int width = size.width - scale_length(2 * kMargin + 16, dpi_);
    const int left = scale_length(kMargin, dpi_);
    // Takes top and height in 96-dpi units and scales them itself; callers must not scale them
    // first.
    const auto child = [&](const wchar_t* control_class, const wchar_t* text, DWORD style, int y96, int height96,
                           HFONT font) {
        HWND control = ::CreateWindowExW(0, control_class, text, WS_CHILD | WS_VISIBLE | style, left,
                                         scale_length(y96, dpi_), width, scale_length(height96, dpi_), top, nullptr,
                                         instance, nullptr);
        if (control && font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    child(L"STATIC", title_.c_str(), 0, 18, 32, title_font_);
    versions_line_ = child(L"STATIC", L"", 0, 58, 23, normal_font_);
    stage_line_ = child(L"STATIC", L"", 0, 92, 43, normal_font_);
    bar_ = child(PROGRESS_CLASSW, L"", PBS_MARQUEE | PBS_SMOOTH, 140, 15, nullptr);
    RECT client{};
    ::GetClientRect(top, &client);
    // The detail line fills what is left of the client area below 169, less 18 at the bottom. The
    // pixels are turned back into 96-dpi units because child() scales them again, and a low window
    // still gets a height of 1.
    const int detail96 = std::max(1, ::MulDiv(client.bottom - scale_length(169, dpi_) - scale_length(18, dpi_), 96, dpi_));
    detail_line_ = child(L"STATIC", L"", 0, 169, detail96, normal_font_);
    if (bar_) ::SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressRange);

    // Published last, so post() and window() in other threads never get a window whose controls
    // are still missing.
    const std::lock_guard lock(mutex_);
    window_ = top;
}

void ProgressWindow::refresh() {
    // Cleared before the state is copied. A post after the copy then sends a new message; clearing
    // it afterwards could lose that post.
    refresh_pending_.store(false);
    ProgressState state;
    {
        // Only the copy is made under the lock, so post() does not wait for the window calls
        // below.
        const std::lock_guard lock(mutex_);
        state = state_;
    }
    const ProgressView view = progress_view(current_version_, state);
    ::SetWindowTextW(versions_line_, view.versions.c_str());
    ::SetWindowTextW(stage_line_, view.stage.c_str());
    if (bar_) {
        // The style bit and the marquee message go together: the bit is set before starting the
        // movement and removed after stopping it, as the bar shows a position only without that
        // style.
        const LONG_PTR style = ::GetWindowLongPtrW(bar_, GWL_STYLE);
        if (view.marquee) {
            ::SetWindowLongPtrW(bar_, GWL_STYLE, style | PBS_MARQUEE);
            ::SendMessageW(bar_, PBM_SETMARQUEE, TRUE, 35);
        } else {
            ::SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
            ::SetWindowLongPtrW(bar_, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
        }
        ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(view.position), 0);
    }
    ::SetWindowTextW(detail_line_, view.detail.c_str());
    if (HWND own = window()) ::InvalidateRect(own, nullptr, FALSE);
}

void ProgressWindow::release_resources() noexcept {
    HWND own = nullptr;
    {
        const std::lock_guard lock(mutex_);
        own = window_;
        // Cleared first, so that later posts find no window to send to.
        window_ = nullptr;
    }
    // Usually the destroy message has done this already; the window is still there when an
    // exception ended the loop. The fonts and the brush follow it, since its controls use them.
    if (own && ::IsWindow(own)) ::DestroyWindow(own);
    if (title_font_) ::DeleteObject(title_font_);
    if (normal_font_) ::DeleteObject(normal_font_);
    if (brush_) ::DeleteObject(brush_);
    title_font_ = normal_font_ = nullptr;
    brush_ = nullptr;
}

LRESULT CALLBACK ProgressWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE has stored the object; they get the default
    // handling.
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        switch (message) {
        // Ends the message loop in run(), whichever way the window was destroyed.
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        case WM_CLOSE:
            return 0;  // the user cannot close the window
        case WM_ERASEBKGND: {
            RECT client{};
            ::GetClientRect(window, &client);
            ::FillRect(reinterpret_cast<HDC>(wparam), &client, self->brush_);
            return 1;
        }
        case WM_CTLCOLORSTATIC:
            ::SetTextColor(reinterpret_cast<HDC>(wparam), kText);
            ::SetBkColor(reinterpret_cast<HDC>(wparam), kBackground);
            // The returned brush fills the background of the text lines, matching the colour set
            // behind their letters.
            return reinterpret_cast<LRESULT>(self->brush_);
        case kProgressRefreshMessage:
            self->refresh();
            return 0;
        // DestroyWindow works only in the thread that created the window, which is why other
        // threads post this message instead.
        case kProgressDestroyMessage:
            ::DestroyWindow(window);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
        }
    } catch (...) {
        // A message whose handling failed is dropped; the window stays and
        // the update goes on.
        self->refresh_pending_.store(false);
        return 0;
    }
}

}  // namespace vlupdate::core220
