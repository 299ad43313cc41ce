// The generic window self-test (the pure layout checks, then the real main
// window with a one-operator list, a 120-character name, the card click
// without confirmation, the request lock and the support indicator's blink)
// and the foreground check of a self-test window.
#include <windows.h>

#include <mutex>

#include "host/host_app.h"
#include "selftest/layout_self_checks.h"
#include "selftest/window_self_tests.h"
#include "ui/host_window_search.h"

namespace selftest {
namespace {

constexpr std::uint32_t kGenericFailed = 13;
constexpr int kNoSuchControl = 106;

qor::Json one_operator_list(const char* id, std::string name) {
    qor::Json entry = fixture_operator(id, std::move(name), "tester", "available");
    entry["waiting"] = 0;
    return fixture_operator_list(qor::Json::Elements{entry});
}

// 120 syllables U+AC00: 360 bytes of UTF-8, far wider than a card.
std::string long_operator_name() {
    std::string name;
    for (int i = 0; i < 120; ++i) name += "\xEA\xB0\x80";
    return name;
}

void click_first_card_without_handle(HostApp& app) {
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::first_card, BN_CLICKED), 0);
}

// Every card is shown (the main window itself stays hidden), inside the client area and strictly above the
// consent text.
bool cards_inside_list_area(HostApp& app) {
    RECT client{};
    GetClientRect(app.main_window, &client);
    const int consent_top = app.dpi_scale(478);
    for (HWND card : app.card_windows) {
        if (!card || !shown_in_parent(card)) return false;
        const RECT r = client_rect_of(app, card);
        if (r.left < 0 || r.right > client.right || r.bottom >= consent_top) return false;
    }
    return true;
}

bool operator_selected(HostApp& app) { return app.operator_list.selected_entry() != nullptr; }

}  // namespace

std::uint32_t foreground_ui_smoke_test(HostApp& app) {
    HWND window = app.main_window;
    const bool topmost = window && (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (!window || IsWindowVisible(window) || IsIconic(window) || topmost || !is_own_host_window(window)) return 780;
    if (operator_pending(app) || app.session_live.load() || app.registered.load()) return 788;
    return 0;
}

std::uint32_t layout_ui_smoke_test(HostApp& app, std::wstring_view snapshot_path) {
    const bool ok = window_scale_self_check() && session_binding_self_check() && operator_list_self_check();

    app.registered = true;
    app.apply_operator_list(one_operator_list("fixture", sample_name(0)));
    bool a = false;
    if (ok && app.operator_list.size() == 1 && !GetDlgItem(app.main_window, kNoSuchControl) && app.card_windows[0] &&
        IsWindowEnabled(app.card_windows[0])) {
        click_first_card_without_handle(app);
        // No prompt hook: the confirmation answered Cancel and started nothing.
        a = operator_selected(app) && !operator_pending(app);
    } else {
        click_first_card_without_handle(app);
    }

    app.apply_operator_list(one_operator_list("long-name", long_operator_name()));
    bool b = a && long_operator_name().size() == 360 && app.operator_list.size() == 1 && !operator_selected(app) &&
             !operator_pending(app) && app.operator_list.slot_count() == 10 && app.card_tooltips[0].size() > 120;
    b = b && cards_inside_list_area(app);

    click_first_card_without_handle(app);
    const bool c = b && operator_selected(app) && !operator_pending(app);
    bool d = false;
    if (c) {
        std::lock_guard lock(app.binding_mutex);
        d = app.binding.begin_request("long-name", false);
    }
    app.refresh_status_texts();
    const bool cards_locked = d && app.card_windows[0] && !IsWindowEnabled(app.card_windows[0]);
    app.clear_support_binding();
    app.refresh_status_texts();
    bool e = cards_locked && !operator_pending(app);

    if (!snapshot_path.empty()) {
        load_operator_fixture(app);
        e = e && save_window_bitmap(app, snapshot_path);
    }

    app.session_live = true;
    app.requested_operator_name = L"시험 상담원";
    app.show_support_indicator(true);
    SendMessageW(app.main_window, WM_TIMER, timer_id::blink, 0);
    const bool f = e && app.support_indicator && !IsWindowVisible(app.support_indicator) && app.blink;

    app.session_live = false;
    KillTimer(app.main_window, timer_id::blink);
    app.blink = false;
    if (app.support_indicator) {
        ShowWindow(app.support_indicator, SW_HIDE);
        InvalidateRect(app.support_indicator, nullptr, TRUE);
    }
    const bool g = f && !IsWindowVisible(app.support_indicator);
    return g ? 0 : kGenericFailed;
}

}  // namespace selftest
