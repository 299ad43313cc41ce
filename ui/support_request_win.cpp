#include "foundation/connection.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "ui/operator_list_win.h"
#include "ui/support_request.h"

namespace {

// OK/Cancel with a question icon and Cancel as the default button, so an
// Enter pressed out of habit sends nothing.
constexpr unsigned kQuestionFlags = MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2;

bool connection_usable(const std::shared_ptr<qor::Connection>& connection) {
    return connection && connection->is_open() && connection->is_verified();
}

// Caller holds binding_mutex; takes registration_mutex.
RequestState request_state_locked(HostApp& app, const std::shared_ptr<qor::Connection>& connection) {
    std::lock_guard lock(app.registration_mutex);
    RequestState state;
    state.registration_generation = app.registration_generation;
    state.session_serial = app.session_serial.load();
    state.operator_list_version = app.operator_list_version;
    state.can_request = app.registered.load() && !app.shutting_down.load() && app.binding.operatorId.empty() &&
                        !app.session_live.load() && !app.resume_mode.load() &&
                        app.connection_gate.accepts(app.registration_generation) &&
                        ((app.self_test && app.send_hook) || connection_usable(connection));
    return state;
}

}  // namespace

RequestState OperatorPanel::request_state() {
    const std::shared_ptr<qor::Connection> connection = app_.server_connection();
    std::lock_guard lock(app_.binding_mutex);
    return request_state_locked(app_, connection);
}

void OperatorPanel::on_operator_click(int card) {
    if (card < 0 || card >= static_cast<int>(OperatorList::max_cards)) return;
    if (!app_.registered.load() || binding_holds_operator() || app_.session_live.load() ||
        app_.shutting_down.load() || request_gate.armed() || !app_.operator_list.select(static_cast<std::size_t>(card))) {
        return;
    }

    // A list held back during the press is applied now; if it changed the
    // operator under the customer's finger, the click must be repeated.
    const OperatorSelection before = selected_operator();
    flush_pending_operator_list();
    if (!(selected_operator() == before)) {
        set_window_text(app_.status_label, L"상담원 정보가 변경되었습니다. 지원 가능한 상담원을 다시 클릭해 주세요.");
        refresh_status_texts();
        return;
    }

    const RequestState snapshot = request_state();
    const std::optional<qor::host::confirmation::Prompt> prompt = request_gate.arm(snapshot, before);
    if (!prompt) {
        refresh_status_texts();
        return;
    }
    refresh_status_texts();

    const std::wstring text = support_request_prompt_text(qor::utf8_to_utf16(before.name));
    int answer = IDCANCEL;
    if (app_.self_test) {
        if (app_.prompt_hook) answer = app_.prompt_hook(*prompt, text, kQuestionFlags);
    } else {
        // The box runs its own message loop: timers, worker events and server
        // lists keep arriving while it is open, so everything is read again
        // after the answer.
        answer = MessageBoxW(app_.main_window, text.c_str(), L"벨노르 원격지원 요청", kQuestionFlags);
    }

    flush_pending_operator_list();
    const std::optional<OperatorSelection> confirmed =
            request_gate.take(prompt->ticket, request_state(), selected_operator(), answer == IDOK);

    if (!app_.main_window || !IsWindow(app_.main_window) || app_.shutting_down.load()) return;
    if (confirmed) {
        send_support_request(*confirmed, snapshot);
    } else if (answer == IDOK) {
        set_window_text(app_.status_label,
                        L"상담원 또는 연결 상태가 변경되어 요청하지 않았습니다. 상담원을 다시 클릭해 주세요.");
    }
    refresh_status_texts();
}

void OperatorPanel::send_support_request(const OperatorSelection& selection, const RequestState& snapshot) {
    const std::shared_ptr<qor::Connection> connection = app_.server_connection();
    bool sent = false;
    {
        // The send runs under the binding mutex so the network worker cannot
        // bind an answer to a request that is only half made.
        std::lock_guard lock(app_.binding_mutex);
        const RequestState now = request_state_locked(app_, connection);
        if (!(now == snapshot) || !(selected_operator() == selection) ||
            !app_.binding.begin_request(selection.id, true)) {
            return;
        }
        app_.session_serial.fetch_add(1);
        app_.drop_prepared_reboot_grant();
        app_.requested_operator_name = qor::utf8_to_utf16(selection.name);
        const qor::Json message = build_host_request(selection.id);
        if (app_.self_test && app_.send_hook) {
            sent = app_.send_hook(message);
        } else {
            sent = connection && connection->send(message);
        }
        if (!sent) app_.binding.clear();
    }
    set_window_text(app_.status_label,
                    sent ? L"지원 요청을 전송했습니다. 상담원의 수락을 기다립니다." : L"요청을 전송하지 못했습니다.");
    refresh_status_texts();
}

void OperatorPanel::request_operator_list() {
    const std::shared_ptr<qor::Connection> connection = app_.server_connection();
    if (connection_usable(connection) && app_.registered.load()) connection->send(build_operator_list_request());
}
