// The two self-test checks that the window thread runs itself: the hidden
// self-test window stays hidden and idle, and the main window's layout holds
// with real operator lists and the support indicator.
#include <windows.h>

#include <mutex>

#include "host/host_app.h"
#include "ui/host_window.h"
#include "ui/host_window_search.h"
#include "ui/main_window_model.h"
#include "ui/operator_list_win.h"

namespace {

qor::Json one_operator_list(const char* id, const std::string& name) {
    qor::Json entry{{"id", id}, {"name", name}, {"username", "tester"}, {"state", "available"}, {"waiting", 0}};
    return qor::Json{{"maxSessions", 20}, {"operators", qor::Json(qor::Json::Elements{entry})}};
}

// 120 syllables U+AC00: 360 bytes of UTF-8, far wider than a card.
std::string long_operator_name() {
    std::string name;
    for (int i = 0; i < 120; ++i) name += "\xEA\xB0\x80";
    return name;
}

// The visible cards lie inside the client area and above the consent text.
bool cards_inside_list_area(HostApp& app) {
    RECT client{};
    GetClientRect(app.main_window, &client);
    const int consent_top = app.dpi_scale(478);
    for (HWND card : app.card_windows) {
        if (!card) return false;
        if (!IsWindowVisible(card)) continue;
        RECT r{};
        GetWindowRect(card, &r);
        MapWindowPoints(nullptr, app.main_window, reinterpret_cast<POINT*>(&r), 2);
        if (r.left < client.left || r.top < client.top || r.right > client.right || r.bottom > consent_top) return false;
    }
    return true;
}

}  // namespace

std::uint32_t HostWindowThread::foreground_ui_smoke_test() {
    HostApp& app = host();
    HWND window = app.main_window;
    const bool topmost = window && (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (!window || IsWindowVisible(window) || IsIconic(window) || topmost || !is_own_host_window(window)) return 780;
    // The self-test window is never brought forward.
    app.show_main_window();
    if (IsWindowVisible(window)) return 781;
    bool pending = false;
    {
        std::lock_guard lock(app.binding_mutex);
        pending = !app.binding.operatorId.empty();
    }
    if (pending || app.session_live.load() || app.registered.load()) return 788;
    return 0;
}

std::uint32_t HostWindowThread::layout_ui_smoke_test(std::wstring_view snapshot_path) {
    HostApp& app = host();
    bool ok = app.main_window && app.support_indicator;

    app.registered = true;
    app.apply_operator_list(one_operator_list("fixture", "시험 상담원"));
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::first_card, BN_CLICKED),
                 reinterpret_cast<LPARAM>(app.card_windows[0]));

    app.apply_operator_list(one_operator_list("long-name", long_operator_name()));
    ok = ok && cards_inside_list_area(app);
    ok = ok && app.operator_list.select(0) && app.operator_list.selection().id == "long-name";
    {
        std::lock_guard lock(app.binding_mutex);
        ok = ok && app.binding.begin_request("long-name", true);
    }
    app.refresh_status_texts();
    ok = ok && app.card_windows[0] && !IsWindowEnabled(app.card_windows[0]);
    app.clear_support_binding();
    app.refresh_status_texts();

    app.session_live = true;
    app.requested_operator_name = L"시험 상담원";
    app.show_support_indicator(true);
    const bool blink_before = app.blink;
    SendMessageW(app.main_window, WM_TIMER, timer_id::blink, 0);
    const bool shown = app.indicator_visible && app.blink != blink_before;
    app.show_support_indicator(false);
    const bool hidden = !app.indicator_visible && !IsWindowVisible(app.support_indicator);
    app.session_live = false;
    ok = ok && shown && hidden;
    if (!ok) return 13;
    // The fixture's picture needs the self-test fixtures, which this build
    // does not carry: a requested snapshot cannot be made.
    if (!snapshot_path.empty()) return ERROR_NOT_SUPPORTED;
    return 0;
}
