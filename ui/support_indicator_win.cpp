// The support indicator: a small topmost bar on the shared monitor that tells
// the customer who is connected and offers to end support. It never takes the
// focus and is kept out of the captured picture.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "host/host_app.h"
#include "screen/monitors_win.h"
#include "ui/host_window.h"
#include "ui/main_window_model.h"
#include "ui/window_failure.h"

namespace {

constexpr wchar_t kFontFace[] = L"나눔스퀘어";
// Monitor indexes and sizes that a sane screen option can name.
constexpr int kHighestMonitorIndex = 15;
constexpr std::int64_t kLargestMonitorSide = 16384;

PixelRect to_pixels(const RECT& r) { return PixelRect{r.left, r.top, r.right, r.bottom}; }

// The shared monitor's rectangle as the capture sees it: the index clamped
// into the ordered monitor list; nothing when the list is empty or the
// rectangle is not one a monitor can have.
std::optional<RECT> shared_monitor_rect(int index) {
    if (index < 0 || index > kHighestMonitorIndex) return std::nullopt;
    const std::vector<qor::MonitorEntry> monitors = qor::list_monitors();
    if (monitors.empty()) return std::nullopt;
    const qor::ScreenRect& r = monitors[static_cast<std::size_t>(std::min<int>(index, monitors.size() - 1))].rect;
    const std::int64_t w = r.width(), h = r.height();
    if (w < 1 || h < 1 || w > kLargestMonitorSide || h > kLargestMonitorSide) return std::nullopt;
    if (std::int64_t{r.left} + w > INT_MAX || std::int64_t{r.top} + h > INT_MAX) return std::nullopt;
    return RECT{r.left, r.top, r.right, r.bottom};
}

}  // namespace

DWORD exclude_from_capture(HWND window, SetDisplayAffinity set_affinity) {
    if (set_affinity(window, WDA_EXCLUDEFROMCAPTURE)) return WDA_EXCLUDEFROMCAPTURE;
    // Windows before 10 2004 only offers to black the window out.
    if (set_affinity(window, WDA_MONITOR)) return WDA_MONITOR;
    return WDA_NONE;
}

HostWindowThread::OverlayArea HostWindowThread::overlay_area(bool on_shared_monitor) {
    HostApp& app = host();
    int index = 0;
    {
        std::lock_guard lock(app.screen_state_mutex);
        index = static_cast<int>(app.selected_monitor);
    }
    if (app.overlay_area_hook) return app.overlay_area_hook(on_shared_monitor, index);

    HMONITOR monitor = nullptr;
    if (on_shared_monitor) {
        if (const std::optional<RECT> shared = shared_monitor_rect(index)) {
            monitor = MonitorFromRect(&*shared, MONITOR_DEFAULTTONEAREST);
        }
    }
    if (!monitor) monitor = MonitorFromWindow(app.support_indicator, MONITOR_DEFAULTTOPRIMARY);

    OverlayArea area;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT work{};
    if (monitor && GetMonitorInfoW(monitor, &info)) {
        work = info.rcWork;
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    }
    area.work = to_pixels(work);
    int dpi = indicator_window_dpi;
    if (dpi == 0 && app.support_indicator) dpi = window_dpi(app.support_indicator);
    area.dpi = dpi != 0 ? dpi : 96;
    return area;
}

void HostWindowThread::place_support_indicator(bool on_shared_monitor) {
    HostApp& app = host();
    if (!app.support_indicator || placing_indicator) return;
    placing_indicator = true;
    for (int pass = 0; pass < 2; ++pass) {
        const OverlayArea area = overlay_area(on_shared_monitor);
        const IndicatorLayout layout = indicator_layout(area.work, area.dpi);
        if (!layout.valid) break;

        PixelRect place = layout.window;
        RECT current{};
        if (!on_shared_monitor && GetWindowRect(app.support_indicator, &current)) {
            // A bar the customer dragged stays where it was, inside the area.
            const int w = layout.window.width(), h = layout.window.height();
            const int left = std::clamp<int>(current.left, area.work.left, std::max(area.work.left, area.work.right - w));
            const int top = std::clamp<int>(current.top, area.work.top, std::max(area.work.top, area.work.bottom - h));
            place = {left, top, left + w, top + h};
        }

        if (!app.indicator_font || layout.dpi != indicator_placement.dpi) {
            qor::UniqueFont font(CreateFontW(-std::max(1, MulDiv(10, layout.dpi, 72)), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                             FALSE, HANGUL_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                             CLEARTYPE_QUALITY, FF_SWISS, kFontFace));
            if (font) {
                if (indicator_end_button) {
                    SendMessageW(indicator_end_button, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
                }
                app.indicator_font = std::move(font);
            }
        }

        indicator_placement = layout;
        indicator_placement.window = place;
        SetWindowPos(app.support_indicator, HWND_TOPMOST, place.left, place.top, place.width(), place.height(),
                     SWP_NOACTIVATE);
        if (indicator_end_button) {
            MoveWindow(indicator_end_button, layout.button.left, layout.button.top, layout.button.width(),
                       layout.button.height(), FALSE);
        }
        // Moving the bar to a monitor of another DPI sent WM_DPICHANGED:
        // lay it out once more for that DPI.
        if (app.overlay_area_hook || indicator_window_dpi == 0 || indicator_window_dpi == area.dpi) break;
    }
    placing_indicator = false;
    InvalidateRect(app.support_indicator, nullptr, TRUE);
}

void HostApp::show_support_indicator(bool on) {
    if (on) {
        blink = false;
        if (main_window) SetTimer(main_window, timer_id::blink, 750, nullptr);
        place_support_indicator(true);
        if (!self_test && support_indicator) {
            SetWindowPos(support_indicator, HWND_TOPMOST, 0, 0, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        }
    } else {
        if (main_window) KillTimer(main_window, timer_id::blink);
        blink = false;
        if (support_indicator) ShowWindow(support_indicator, SW_HIDE);
    }
    indicator_visible = on;
    if (support_indicator) InvalidateRect(support_indicator, nullptr, TRUE);
}

LRESULT CALLBACK support_indicator_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* app = reinterpret_cast<HostApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!app) return DefWindowProcW(window, message, wparam, lparam);
    try {
        switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            HDC dc = BeginPaint(window, &paint);
            if (!dc) return 0;
            RECT client{};
            GetClientRect(window, &client);
            {
                qor::UniqueBrush back(CreateSolidBrush(RGB(20, 31, 48)));
                FillRect(dc, &client, back.get());
            }
            const int dpi = app->indicator_placement.dpi > 0 ? app->indicator_placement.dpi : 96;
            const auto s = [dpi](int v) { return std::max(1, (dpi * v + 48) / 96); };
            {
                const Rgb c = indicator_dot_colour(app->blink);
                qor::UniqueBrush dot(CreateSolidBrush(RGB(c.r, c.g, c.b)));
                qor::SelectedObject selected_brush(dc, dot.get());
                qor::SelectedObject no_outline(dc, GetStockObject(NULL_PEN));
                Ellipse(dc, s(12), s(17), s(22), s(27));
            }
            RECT text = RECT{app->indicator_placement.text.left, app->indicator_placement.text.top,
                             app->indicator_placement.text.right, app->indicator_placement.text.bottom};
            if (!IsRectEmpty(&text)) {
                HFONT font = app->indicator_font ? app->indicator_font.get() : app->ui_fonts.main.get();
                const int saved = SaveDC(dc);
                if (font) SelectObject(dc, font);
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, RGB(255, 255, 255));
                const std::wstring caption = indicator_caption(app->requested_operator_name);
                DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
                          DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
                RestoreDC(dc, saved);
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_NCHITTEST: {
            if (app->indicator_end_button) {
                RECT button{};
                POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
                if (GetWindowRect(app->indicator_end_button, &button) && PtInRect(&button, at)) return HTCLIENT;
            }
            const LRESULT hit = DefWindowProcW(window, message, wparam, lparam);
            // Anywhere else the bar is a handle to drag it by.
            return hit == HTCLIENT ? HTCAPTION : hit;
        }
        case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
        case WM_COMMAND:
            if (LOWORD(wparam) == command_id::indicator_end && HIWORD(wparam) == BN_CLICKED) app->confirm_end_support();
            return 0;
        case WM_CLOSE:
            if (!app->end_prompt_open) app->end_support(nullptr);
            return 0;
        case WM_DPICHANGED:
            app->indicator_window_dpi = HIWORD(wparam);
            if (!app->placing_indicator) app->place_support_indicator(false);
            return 0;
        default: break;
        }
    } catch (...) {
        report_window_failure(app->recorder, app->status_label);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}
