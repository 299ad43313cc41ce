// The host reports once per run that its window is ready: never before the
// message loop started, never while the window is hidden, once it is shown
// (even far off-screen), and never twice.
#include <windows.h>

#include "host/host_app.h"
#include "host/ui_event.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

void pump_ready_messages(HWND window) {
    MSG message{};
    while (PeekMessageW(&message, window, WM_HOST_UI_READY, WM_HOST_UI_READY, PM_REMOVE)) DispatchMessageW(&message);
}

bool post_ready(HWND window) { return PostMessageW(window, WM_HOST_UI_READY, 0, 0) != FALSE; }

}  // namespace

std::uint32_t updater220_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.updater220_test || IsWindowVisible(app.main_window) || app.server_connection() ||
        screen_worker_running(app)) {
        return 3300;
    }
    int reports = 0;
    HookScope hooks(app.ui_ready_callback);
    app.ui_ready_callback = [&reports] {
        ++reports;
        return true;
    };

    post_ready(app.main_window);
    pump_ready_messages(app.main_window);
    if (reports != 0 || app.ui_ready_reported) return 3301;

    app.loop_started = true;
    post_ready(app.main_window);
    pump_ready_messages(app.main_window);
    if (reports != 0 || app.ui_ready_reported) return 3302;

    SetWindowPos(app.main_window, nullptr, -32000, -32000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(app.main_window, SW_SHOWNOACTIVATE);
    UpdateWindow(app.main_window);
    if (!post_ready(app.main_window)) return 3303;
    pump_ready_messages(app.main_window);
    if (reports != 1 || !app.ui_ready_reported || app.shutting_down.load()) return 3304;

    post_ready(app.main_window);
    pump_ready_messages(app.main_window);
    if (reports != 1 || app.session_live.load() || operator_pending(app)) return 3305;
    return 0;
}

}  // namespace selftest
