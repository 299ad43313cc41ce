#include "ui/operator_list_win.h"

#include <algorithm>

#include "foundation/utilities.h"
#include "host/host_app.h"

namespace {

constexpr int kSearchBoxMaxChars = 128;

std::wstring window_text(HWND window, int max_chars) {
    std::wstring text(static_cast<std::size_t>(max_chars) + 1, L'\0');
    const int length = GetWindowTextW(window, text.data(), max_chars + 1);
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return text;
}

}  // namespace

OperatorPanel::~OperatorPanel() {
    app_.grades_thread.request_stop();
    if (app_.grades_thread.joinable() && app_.grades_thread.get_id() != std::this_thread::get_id()) {
        app_.grades_thread.join();
    }
}

bool OperatorPanel::binding_holds_operator() {
    std::lock_guard lock(app_.binding_mutex);
    return !app_.binding.operatorId.empty();
}

bool OperatorPanel::is_list_control(HWND window) const {
    if (!window) return false;
    if (window == app_.previous_page_button || window == app_.next_page_button) return true;
    return std::find(app_.card_windows.begin(), app_.card_windows.end(), window) != app_.card_windows.end();
}

void OperatorPanel::apply_operator_list(const qor::Json& payload) {
    // A pending request or a bound session freezes the list the customer
    // chose from.
    if (binding_holds_operator()) return;
    if (list_interaction_pending()) {
        app_.deferred_operator_list = payload;
        if (app_.main_window) {
            SetTimer(app_.main_window, operator_picker::deferred_list_timer, operator_picker::deferred_list_interval_ms,
                     nullptr);
        }
        return;
    }
    load_operator_list(payload);
}

void OperatorPanel::on_deferred_list_timer() {
    if (list_interaction_pending()) return;
    if (app_.main_window) KillTimer(app_.main_window, operator_picker::deferred_list_timer);
    if (!app_.deferred_operator_list) return;
    qor::Json payload = std::move(*app_.deferred_operator_list);
    app_.deferred_operator_list.reset();
    apply_operator_list(payload);
}

bool OperatorPanel::list_interaction_pending() {
    if (request_gate.armed()) return false;
    if (is_list_control(GetCapture())) return true;
    return is_list_control(GetFocus()) && (GetKeyState(VK_SPACE) < 0 || GetKeyState(VK_RETURN) < 0);
}

void OperatorPanel::flush_pending_operator_list() {
    if (!app_.deferred_operator_list) return;
    qor::Json payload = std::move(*app_.deferred_operator_list);
    app_.deferred_operator_list.reset();
    if (app_.main_window) KillTimer(app_.main_window, operator_picker::deferred_list_timer);
    load_operator_list(payload);
}

void OperatorPanel::load_operator_list(const qor::Json& payload) {
    const OperatorSelection before = selected_operator();
    const bool loaded = app_.operator_list.load(payload);
    if (!loaded) set_window_text(app_.status_label, L"상담원 목록 정보를 확인하지 못했습니다. 새로고침해 주세요.");
    if (!(selected_operator() == before)) ++app_.operator_list_version;
    if (loaded) start_grades_lookup(payload);
    refresh_operator_cards();
}

OperatorSelection OperatorPanel::selected_operator() { return app_.operator_list.selection(); }

void OperatorPanel::step_operator_page(bool forward) {
    // While the question is open a pager click only tells the armed
    // confirmation that the list was touched.
    if (request_gate.armed()) {
        ++app_.operator_list_version;
        return;
    }
    if (!app_.registered.load() || binding_holds_operator() || app_.session_live.load()) return;
    // Even a step that cannot move makes an open confirmation stale: the
    // customer acted on the list.
    ++app_.operator_list_version;
    OperatorList& list = app_.operator_list;
    if (!forward && list.page() == 0) return;
    if (list.set_page(forward ? list.page() + 1 : list.page() - 1)) refresh_operator_cards();
}

void OperatorPanel::on_search_changed() {
    if (request_gate.armed()) {
        ++app_.operator_list_version;
        return;
    }
    if (!app_.registered.load() || binding_holds_operator() || app_.session_live.load()) return;
    ++app_.operator_list_version;
    const std::string text = qor::utf16_to_utf8(window_text(app_.search_box, kSearchBoxMaxChars));
    if (app_.operator_list.set_search(text)) refresh_operator_cards();
}
