#include "foundation/session_codecs.h"
#include "foundation/utilities.h"
#include "host/host_app.h"

namespace {

constexpr UINT_PTR kIndicatorBlinkTimer = 31;
constexpr UINT_PTR kDeferredListTimer = 33;

const wchar_t* const kTicketBeforeRequest = L"요청 전";

// Every event for the window is counted in `posted` once it is queued: the
// state slot lets a newer state event join its waiting message only while
// nothing was posted after that message.
bool post_to(HWND window, std::unique_ptr<UiEvent>& event, std::atomic<std::uint64_t>& posted,
             std::uint64_t* position = nullptr) {
    if (!window) return false;
    if (!PostMessageW(window, WM_HOST_UI_EVENT, 0, reinterpret_cast<LPARAM>(event.get()))) return false;
    event.release();  // the UI thread owns it now
    const std::uint64_t number = posted.fetch_add(1) + 1;
    if (position) *position = number;
    return true;
}

qor::Json empty_operator_list() { return qor::Json{{"operators", qor::Json(qor::Json::Elements{})}}; }

}  // namespace

bool HostApp::post_event(std::unique_ptr<UiEvent> event, std::uint64_t* position) {
    if (!main_window || shutting_down.load()) return false;
    return post_to(main_window, event, ui_events_posted, position);
}

void HostApp::post_state_event(UiEvent event) {
    // The slot holds the event itself; the message only names its run.
    auto message = std::make_unique<UiEvent>();
    message->kind = event.kind;
    message->generation = event.generation;
    const std::uint64_t ticket = state_event_slot.offer(std::move(event), ui_events_posted.load());
    if (ticket == 0) return;
    message->latest_ticket = ticket;
    std::uint64_t position = 0;
    if (post_event(std::move(message), &position)) {
        state_event_slot.posted(ticket, position);
    } else {
        state_event_slot.post_failed(ticket);
    }
}

void HostApp::post_operator_list(qor::Json payload, std::uint64_t generation) {
    UiEvent event;
    event.kind = static_cast<std::uint32_t>(UiEventKind::operator_list);
    event.payload = std::move(payload);
    event.generation = generation;
    event.session_serial = session_serial.load();
    // Whether the window will refuse it depends on the payload alone.
    event.refused_list = !OperatorList().load(event.payload);
    post_state_event(std::move(event));
}

void HostApp::post_text_event(UiEventKind kind, std::wstring text, std::wstring detail, std::uint64_t generation) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(kind);
    event->text = std::move(text);
    event->detail = std::move(detail);
    event->generation = generation;
    event->session_serial = session_serial.load();
    if (LatestEventSlot::replaces_state(event->kind)) {
        post_state_event(std::move(*event));
        return;
    }
    post_event(std::move(event));
}

void HostApp::post_json_event(UiEventKind kind, const qor::Json& payload, std::uint64_t generation,
                              std::int32_t value) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(kind);
    event->payload = payload;
    event->generation = generation;
    event->value = value;
    event->session_serial = session_serial.load();
    post_event(std::move(event));
}

bool HostApp::post_bound_event(UiEventKind kind, qor::Json payload, std::uint64_t direct_generation_value,
                               std::uint64_t generation, std::string bound_session, std::int32_t value) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(kind);
    payload["generation"] = qor::Json(static_cast<unsigned long long>(direct_generation_value));
    payload["boundSession"] = qor::Json(std::move(bound_session));
    event->payload = std::move(payload);
    event->generation = generation;
    event->value = value;
    {
        std::lock_guard lock(binding_mutex);
        event->bound_request = binding.requestId;
    }
    event->session_serial = session_serial.load();
    return post_event(std::move(event));
}

bool post_recovery_event(const std::shared_ptr<RecoveryBinding223>& binding, UiEventKind kind, qor::Json payload,
                         std::uint64_t path_epoch) {
    if (!binding) return false;
    bool posted = false;
    if (binding->active.load()) {
        auto event = std::make_unique<UiEvent>();
        event->kind = static_cast<std::uint32_t>(kind);
        payload["boundSession"] = qor::Json(binding->sessionId);
        event->payload = std::move(payload);
        event->generation = binding->connection_generation;
        event->session_serial = binding->session_count;
        event->bound_request = binding->requestId;
        event->recovery_binding = binding;
        event->path_epoch = path_epoch;
        posted = binding->posted_events && post_to(binding->main_window, event, *binding->posted_events);
    }
    // The caller took a data slot for this event; give it back when the UI
    // thread will never see the event.
    if (!posted && kind == UiEventKind::direct_data) give_back_event_slot(binding->undelivered_data_events);
    return posted;
}

bool HostApp::post_chat211_event(const qor::Json& payload, const SessionStamp& stamp) {
    const std::optional<qor::chat211::Message> message = qor::parse_chat211_payload(payload, true);
    if (!message) return false;
    std::lock_guard lock(binding_mutex);
    if (!session_live.load() || shutting_down.load()) return false;
    const std::uint64_t generation = connection_generation.load();
    if (!connection_gate.is_current(generation) || !binding.matches(stamp, session_serial.load()) ||
        message->requestId != stamp.requestId || message->sessionId != stamp.sessionId) {
        return false;
    }
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::chat211);
    event->payload = payload;
    event->generation = generation;
    event->session_serial = stamp.session_serial;
    event->chat_stamp = stamp;
    event->counted = true;
    if (!take_event_slot(queued_chat_events, max_queued_chat_events)) return false;
    if (!post_event(std::move(event))) {
        give_back_event_slot(queued_chat_events);
        return false;
    }
    return true;
}

bool HostApp::post_support_close211_event(const qor::Json& payload, const SessionStamp& stamp) {
    const std::optional<qor::SupportClose211> close = qor::parse_support_close211(payload);
    if (!close) return false;
    std::lock_guard lock(binding_mutex);
    if (!session_live.load() || shutting_down.load()) return false;
    const std::uint64_t generation = connection_generation.load();
    if (!connection_gate.is_current(generation) || !binding.matches(stamp, session_serial.load()) ||
        close->requestId != stamp.requestId || close->sessionId != stamp.sessionId) {
        return false;
    }
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::support_close211);
    event->payload = payload;
    event->generation = generation;
    event->session_serial = stamp.session_serial;
    event->close_stamp = stamp;
    if (!take_single_event(pending_close211)) return false;
    if (!post_event(std::move(event))) {
        pending_close211 = false;
        return false;
    }
    return true;
}

bool HostApp::is_close211_event_current_locked(const UiEvent& event) {
    if (shutting_down.load() || !event.close_stamp) return false;
    const SessionStamp& stamp = *event.close_stamp;
    if (event.generation != connection_generation.load() || !connection_gate.is_current(event.generation)) return false;
    const std::optional<qor::SupportClose211> close = qor::parse_support_close211(event.payload);
    if (!close || close->requestId != stamp.requestId || close->sessionId != stamp.sessionId ||
        stamp.session_serial != event.session_serial) {
        return false;
    }
    const std::uint64_t serial = session_serial.load();
    if (session_live.load()) return binding.matches(stamp, serial);
    // The session was cleared exactly once since the event was posted.
    return binding.operatorId.empty() && stamp.session_serial != UINT64_MAX && serial == stamp.session_serial + 1;
}

bool HostApp::is_close211_event_current(const UiEvent& event) {
    std::lock_guard lock(binding_mutex);
    return is_close211_event_current_locked(event);
}

void HostApp::invalidate_status_band() {
    if (!main_window) return;
    const int scale = static_cast<int>(dpi);
    RECT band{MulDiv(26, scale, 96), MulDiv(572, scale, 96), MulDiv(894, scale, 96), MulDiv(625, scale, 96)};
    InvalidateRect(main_window, &band, FALSE);
}

void HostApp::on_ui_event(std::unique_ptr<UiEvent> event) {
    if (!event) return;
    if (event->latest_ticket == 0) {
        handle_ui_event(*event);
        return;
    }
    // A message of the state slot: the newest events of its run, in order;
    // nothing when newer ones came after it.
    for (UiEvent& newest : state_event_slot.take(event->latest_ticket)) handle_ui_event(newest);
}

void HostApp::handle_ui_event(UiEvent& e) {
    const auto kind = static_cast<UiEventKind>(e.kind);

    // Admission slots come back first, whatever happens to the event.
    switch (kind) {
    case UiEventKind::support_tools230: pending_tools230 = false; break;
    case UiEventKind::end_decision209: pending_end_decision = false; break;
    case UiEventKind::support_close211: pending_close211 = false; break;
    case UiEventKind::chat211:
        if (e.counted) give_back_event_slot(queued_chat_events);
        break;
    case UiEventKind::file_relay: give_back_event_slot(queued_file_relay_events); break;
    case UiEventKind::file_cancel_request: give_back_event_slot(queued_file_cancel_events); break;
    case UiEventKind::direct_data:
        give_back_event_slot(e.recovery_binding ? e.recovery_binding->undelivered_data_events
                                                : queued_direct_data_events);
        break;
    default: break;
    }

    if (e.generation != 0 && !connection_gate.is_current(e.generation)) return;
    const bool serial_current = e.session_serial == session_serial.load();

    switch (kind) {
    case UiEventKind::reboot:
        on_reboot_event(e.payload, e.generation);
        return;
    case UiEventKind::end_decision209:
        if (e.end_decision_stamp && serial_current) apply_support_end_decision(e.payload, *e.end_decision_stamp);
        return;
    case UiEventKind::support_tools230:
        if (e.tools_stamp && serial_current) handle_support_tools230(e.payload, *e.tools_stamp);
        return;
    case UiEventKind::support_close211:
        on_support_ended(e);
        return;
    case UiEventKind::chat211:
        if (e.chat_stamp && serial_current && binding_current(*e.chat_stamp)) {
            if (const std::optional<SessionSnapshot> snapshot = session_snapshot()) {
                chat.on_payload(e.payload, *snapshot);
                if (chat_button) EnableWindow(chat_button, chat.ready() ? TRUE : FALSE);
            }
        }
        return;
    case UiEventKind::file_relay:
    case UiEventKind::file_cancel_request: {
        const char* session_key = kind == UiEventKind::file_relay ? "session" : "sessionId";
        bool matched = false;
        {
            std::lock_guard lock(binding_mutex);
            const std::string* session = e.payload.get(session_key).string_ptr();
            matched = binding.bound && e.bound_request == binding.requestId && session && *session == binding.sessionId;
        }
        if (kind == UiEventKind::file_cancel_request) {
            handle_file_cancel_request(e.payload, matched && serial_current);
            return;
        }
        if (matched && serial_current && file_relay_available && !resume_mode.load() && session_live.load() &&
            !shutting_down.load() && file_transfer) {
            if (!hand_file_message(e.payload, false)) file_transfer->cancel_all(false);
        }
        return;
    }
    default: break;
    }

    if (on_direct_event(e)) return;
    if (is_session_serial_checked(e.kind) && !serial_current) return;

    bool did_work = true;
    switch (kind) {
    case UiEventKind::status: did_work = handle_status_event(e); break;
    case UiEventKind::registered: did_work = handle_registered_event(e); break;
    case UiEventKind::session_started: did_work = handle_session_started_event(e); break;
    case UiEventKind::session_ended: did_work = handle_session_ended_event(e); break;
    case UiEventKind::operator_list: apply_operator_list(e.payload); break;
    case UiEventKind::grades_result: did_work = handle_grades_event(e); break;
    case UiEventKind::request_accepted: did_work = handle_request_accepted_event(e); break;
    case UiEventKind::request_ended: did_work = handle_request_ended_event(e); break;
    case UiEventKind::reconnect_state: did_work = handle_reconnect_state_event(e); break;
    default: break;  // direct-path kinds nobody took, and unknown kinds
    }
    if (did_work) invalidate_status_band();
}

bool HostApp::handle_status_event(UiEvent& e) {
    set_window_text(status_label, e.text);
    return true;
}

bool HostApp::handle_registered_event(UiEvent& e) {
    std::string number;
    {
        std::lock_guard lock(registration_mutex);
        if (!registered.load() || e.generation != registration_generation) return false;
        number = pc_number;
    }
    set_window_text(pc_number_label, qor::utf8_to_utf16(number));
    set_window_text(ticket_label, kTicketBeforeRequest);
    grades_thread.request_stop();
    ++grades_serial;
    known_grade_ids.clear();
    grades_refresh_due = 0;
    grades_earliest = 0;
    operator_list.apply_grades(GradeMap{});
    deferred_operator_list.reset();
    if (main_window) KillTimer(main_window, kDeferredListTimer);
    apply_operator_list(empty_operator_list());
    set_window_text(status_label, reconnected_notice.exchange(false)
                                      ? L"서버 연결 복구 완료 · 상담원을 다시 선택해 지원을 요청해 주세요."
                                      : L"온라인 · 이 PC의 영구 PC번호로 지원을 요청할 상담원을 선택해 주세요.");
    if (reconnect_button) EnableWindow(reconnect_button, FALSE);
    refresh_status_texts();
    return true;
}

bool HostApp::handle_session_started_event(UiEvent& e) {
    if (!session_live.load()) return false;
    {
        std::lock_guard lock(binding_mutex);
        const std::string* session = e.payload.get("sessionId").string_ptr();
        const std::string* request = e.payload.get("requestId").string_ptr();
        if (!binding.bound || !session || !request || *session != binding.sessionId ||
            *request != binding.requestId || e.session_serial != session_serial.load()) {
            return false;
        }
    }
    if (const std::optional<SessionSnapshot> snapshot = session_snapshot()) {
        chat.attach(*snapshot, server_connection(), false);
    }
    minimized_for_session = true;
    if (!self_test) start_direct(e.payload, e.generation);
    bool recovery_installed = false;
    {
        std::lock_guard lock(direct_state_mutex);
        recovery_installed = recovery != nullptr;
    }
    // The "checking the direct path" text is shown only while that check
    // really runs: a direct start that failed has already settled on the
    // relay, whose texts follow.
    const bool direct_check = e.payload.get("directTransport").bool_or(false) &&
                              !e.payload.contains("directRetryVersion") && route.load() == qor::direct::Path::negotiating;
    const wchar_t* text = recovery_installed ? L"서버 중계 연결 · 직접 연결을 백그라운드에서 확인합니다"
                          : direct_check     ? L"직접 연결 확인 중 · 최대 6초"
                          : file_relay_available ? L"서버 중계 · 파일 전송 최대 256 KiB/s"
                                                 : L"서버 중계 · 파일 전송은 새 서버가 필요합니다";
    set_window_text(status_label, text);
    if (end_support_button) EnableWindow(end_support_button, TRUE);
    if (main_window) ShowWindow(main_window, SW_MINIMIZE);
    show_support_indicator(true);
    refresh_status_texts();
    if (request_button) EnableWindow(request_button, FALSE);
    return true;
}

void HostApp::restore_window_minimized_for_session() {
    if (minimized_for_session && main_window && IsIconic(main_window) && !shutting_down.load() &&
        !reboot_in_progress() && !resume_mode.load() && !self_test) {
        ShowWindow(main_window, SW_SHOWNOACTIVATE);
    }
    minimized_for_session = false;
}

bool HostApp::handle_session_ended_event(UiEvent& e) {
    if (session_live.load()) return false;
    chat.detach();
    if (chat_button) EnableWindow(chat_button, FALSE);
    if (end_prompt_window) SendMessageW(end_prompt_window, WM_CLOSE, 0, 0);
    restore_window_minimized_for_session();
    reset_session_transports();
    set_window_text(status_label, e.text.empty() ? L"원격지원이 종료되었습니다. 상담원을 다시 선택해 주세요." : e.text);
    if (end_support_button) EnableWindow(end_support_button, FALSE);
    if (reconnect_button) EnableWindow(reconnect_button, connection_gate.is_waiting_reconnect() ? TRUE : FALSE);
    show_support_indicator(false);
    set_window_text(ticket_label, kTicketBeforeRequest);
    if (!registered.load()) {
        deferred_operator_list.reset();
        if (main_window) KillTimer(main_window, kDeferredListTimer);
        apply_operator_list(empty_operator_list());
    }
    refresh_status_texts();
    {
        std::lock_guard lock(registration_mutex);
        ticket.clear();
    }
    const std::string type = e.payload.get("type").string_or("");
    if ((type == "session.ended" || type == "session.timeout") && !resume_mode.load() && !reboot_in_progress() &&
        !ending_for_reboot.load() && !shutting_down.load()) {
        show_main_window();
    }
    if (resume_mode.load() || reboot_in_progress()) {
        set_window_text(status_label, resume_mode.load()      ? L"재부팅 복귀 지원을 마쳤습니다."
                                      : restart_accepted.load()
                                          ? L"Windows가 즉시 재부팅을 접수했습니다. 로그인 후 같은 상담원에게 복귀합니다."
                                          : L"즉시 재부팅 복귀 준비 중 · Windows 접수 전에는 복귀 취소가 가능합니다.");
    }
    return true;
}

bool HostApp::handle_grades_event(UiEvent& e) {
    if (!registered.load() || session_live.load() || list_interaction_pending()) return false;
    if (e.payload.get("lookup").string_or("") != std::to_string(grades_serial)) return false;
    std::optional<GradeMap> grades = parse_grades_result(e.payload.get("result"), known_grade_ids);
    if (!grades) return false;
    if (operator_list.apply_grades(std::move(*grades))) {
        ++operator_list_version;
        refresh_operator_cards();
    }
    return true;
}

bool HostApp::handle_request_accepted_event(UiEvent& e) {
    {
        std::lock_guard lock(binding_mutex);
        if (binding.operatorId.empty()) return false;
    }
    set_window_text(ticket_label, e.text);
    if (!e.detail.empty()) requested_operator_name = e.detail;
    set_window_text(status_label, L"접수 완료 · " + requested_operator_name + L" 상담원의 수락을 기다립니다.");
    refresh_status_texts();
    return true;
}

bool HostApp::handle_request_ended_event(UiEvent& e) {
    chat.detach();
    if (chat_button) EnableWindow(chat_button, FALSE);
    if (end_prompt_window) SendMessageW(end_prompt_window, WM_CLOSE, 0, 0);
    // A request the server ends while its session runs ends that session
    // here: the window the session minimized comes back, or the customer is
    // left with no window and no operator to choose.
    restore_window_minimized_for_session();
    reset_session_transports();
    if (main_window) KillTimer(main_window, kIndicatorBlinkTimer);
    indicator_visible = false;
    if (support_indicator) {
        ShowWindow(support_indicator, SW_HIDE);
        InvalidateRect(support_indicator, nullptr, TRUE);
    }
    set_window_text(status_label, e.text);
    set_window_text(ticket_label, kTicketBeforeRequest);
    {
        std::lock_guard lock(registration_mutex);
        ticket.clear();
    }
    if (end_support_button) EnableWindow(end_support_button, FALSE);
    refresh_status_texts();
    return true;
}

bool HostApp::handle_reconnect_state_event(UiEvent&) {
    if (reconnect_button) EnableWindow(reconnect_button, connection_gate.is_waiting_reconnect() ? TRUE : FALSE);
    return true;
}
