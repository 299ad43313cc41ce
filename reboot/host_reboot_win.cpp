// The host's side of a reboot reservation, on the UI thread: the server's
// reboot.* answers turned into the reservation's states, the preparation,
// arming and restart, cancel and expiry, and the resumed host's claim and
// completion. The reboot mutex is never held while a snapshot is built, a
// message is sent or the machine is touched, so every step re-checks the
// consent, the session picture and the state after it locks again.
#include <windows.h>

#include "files/file_services.h"
#include "host/host_app.h"
#include "screen/input_win.h"

namespace reboot = qor::host::reboot;
using reboot::ReservationState;

namespace {

constexpr const wchar_t* kConsentRefused = L"현재 지원의 재부팅 동의를 확인하지 못해 요청을 거절했습니다.";
constexpr const wchar_t* kPreparing = L"지원 시작 동의 확인 · 즉시 재부팅 복귀를 준비합니다.";
constexpr const wchar_t* kPrepareNotSent =
    L"재부팅 준비 요청을 전송하지 못했습니다. 지원 연결을 확인해 주세요. 코드 34";
constexpr const wchar_t* kCommitNotSent =
    L"재부팅 준비 응답을 전송하지 못했습니다. 지원 연결을 확인해 주세요. 코드 33";
constexpr const wchar_t* kPrepareFailed = L"재부팅 복귀 준비를 완료하지 못했습니다. 지원 연결은 유지됩니다. 코드 ";
constexpr const wchar_t* kRestartAccepted =
    L"Windows가 즉시 재부팅을 접수했습니다. 로그인 후 같은 상담원에게 복귀합니다.";
constexpr const wchar_t* kCancelledAfterRestart =
    L"재연결 예약을 취소했습니다. Windows에 접수된 재부팅은 이 프로그램에서 중지할 수 없습니다.";
constexpr const wchar_t* kCancelled = L"재부팅 복귀 예약을 취소했습니다.";
constexpr const wchar_t* kCancelledCleanupPending =
    L"재연결 예약을 취소했습니다. 임시 복귀 정리는 종료 후 확인이 필요합니다.";
constexpr const wchar_t* kClaimSent = L"로그인 확인 완료 · 승인한 상담원에게 한 번 다시 연결합니다.";

// The consent's deadline: everything after the consent must happen within
// the request's own 60-second window.
constexpr std::uint64_t kConsentSeconds = 60;

std::string text_member(const qor::Json& message, std::string_view key) {
    const std::string* value = message.get(key).string_ptr();
    return value ? *value : std::string();
}

// A secret copied out of a message, wiped when it goes.
struct WipedText {
    std::string text;
    ~WipedText() { qor::wipe_string(text); }
};

// Overwrites a secret string member of a message before the message goes:
// a message this host built, or the event's own copy of a server message.
void wipe_secret_member(const qor::Json& message, std::string_view key) {
    if (const std::string* text = message.get(key).string_ptr()) qor::wipe_string(*const_cast<std::string*>(text));
}

void show_reboot_text(HostApp& app, std::wstring_view text) {
    if (app.main_window && app.status_label) set_window_text(app.status_label, text);
}

void refresh_reboot_texts(HostApp& app) {
    if (app.main_window) app.refresh_status_texts();
}

bool device_value(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

// --- Clocks and sending ---

std::uint64_t HostApp::unix_seconds() {
    if (self_test && reboot215_test) return fake_unix_seconds;
    return unix_seconds_now();
}

std::uint64_t HostApp::monotonic_ms() {
    if (self_test && reboot215_test) return fake_tick_ms;
    return GetTickCount64();
}

bool HostApp::send_reboot_message(const qor::Json& message, std::uint64_t generation) {
    if (self_test && reboot215_test) return reboot_send_hook ? reboot_send_hook(message) : false;
    std::shared_ptr<qor::Connection> connection = server_connection();
    if (!connection || !connection->is_verified() || !connection_gate.is_current(generation)) return false;
    return connection->send(message);
}

// --- The session picture ---

void HostApp::reboot_snapshot(reboot::Snapshot& out, bool* eligible, const reboot::RebootIds* ids) {
    const bool reboot_self_test = self_test && reboot215_test;
    bool customer_request = false;
    {
        std::lock_guard binding_lock(binding_mutex);
        out = reboot::Snapshot{};
        bool is_registered = false;
        {
            std::lock_guard registration(registration_mutex);
            out.registrationGeneration = registration_generation;
            out.supportId = pc_number;
            is_registered = registered.load();
        }
        bool gate_current = false;
        {
            std::lock_guard gate(connection_gate.mutex);
            gate_current = out.registrationGeneration != 0 &&
                           connection_gate.is_current_locked(out.registrationGeneration);
        }
        out.sessionSerial = session_serial.load();
        out.sessionId = binding.sessionId;
        out.requestId = binding.requestId;
        out.operatorId = binding.operatorId;
        out.bound = binding.bound && session_live.load();
        customer_request = binding.bound && binding.customer_request;
        out.portable = reboot_self_test || reboot_machine->portable_run();
        out.resumeReady = (reboot_self_test || reboot_resume_supported) && server_resume_accepted.load() &&
                          session_resume_offered.load() && is_registered && gate_current;
        out.desktopReady = !local_confirmation.load() && (reboot_self_test || qor::input_desktop_is_default());
        out.closing = shutting_down.load();
    }
    if (!eligible) return;
    *eligible = ids && customer_request && out.valid_for(*ids);
}

bool HostApp::reboot_snapshot_unchanged(const reboot::ConsentRecord& copy, const reboot::Snapshot& fresh,
                                        std::uint64_t generation) {
    return consent && generation == copy.snapshot.registrationGeneration && copy.same_snapshot(fresh) &&
           copy.same_snapshot(consent->snapshot) && consent->consentUnixSeconds == copy.consentUnixSeconds &&
           consent->consentTickMs == copy.consentTickMs && reservation.ids == copy.ids;
}

bool HostApp::reboot_in_progress() {
    std::lock_guard lock(reboot_mutex);
    return reservation.in_progress();
}

// --- Server messages ---

bool HostApp::route_reboot_message(const qor::Json& message, std::uint64_t generation) {
    const std::string* type = message.get("type").string_ptr();
    if (!type || (*type != "reboot.requested" && *type != "reboot.prepared" && *type != "reboot.committed" &&
                  *type != "reboot.status")) {
        return false;
    }
    if (connection_gate.is_current(generation)) post_json_event(UiEventKind::reboot, message, generation, 0);
    return true;
}

void HostApp::on_reboot_server_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                       std::uint64_t generation) {
    route_reboot_message(message, generation);
}

bool HostApp::registration_matches_grant(const qor::Json& message) {
    if (!resume_grant || !message.get("rebootResume").is_bool() || !message.get("rebootResume").bool_or(false)) {
        return false;
    }
    const std::string* reboot_id = message.get("rebootId").string_ptr();
    const std::string* previous = message.get("previousSessionId").string_ptr();
    const std::string* operator_id = message.get("operatorId").string_ptr();
    if (!reboot_id || !previous || !operator_id || *reboot_id != resume_grant->rebootId ||
        *previous != resume_grant->sessionId || *operator_id != resume_grant->operatorId) {
        return false;
    }
    const qor::Json& support = message.get("supportId");
    return !message.contains("supportId") || (support.is_string() && *support.string_ptr() == resume_grant->supportId);
}

void HostApp::on_reboot_event(const qor::Json& payload, std::uint64_t generation) {
    const std::string type = text_member(payload, "type");
    if (type == "reboot.requested") {
        on_reboot_requested(payload, generation);
    } else if (type == "local.reboot.claim") {
        send_reboot_claim(payload, generation);
    } else if (type == "reboot.prepared") {
        on_reboot_prepared(payload, generation);
        // The event owns this copy of the server's message; its token has
        // been taken over by the grant or refused.
        wipe_secret_member(payload, "resumeToken");
    } else if (type == "reboot.committed") {
        on_reboot_committed(payload);
    } else if (type == "session.ended" || type == "session.timeout") {
        on_reboot_session_ended(payload);
    } else if (type == "reboot.status") {
        on_reboot_status(payload);
    }
}

// The operator asks for a reboot: the reservation is armed from one picture
// of the session and the consent confirmed against a second one.
void HostApp::on_reboot_requested(const qor::Json& payload, std::uint64_t generation) {
    // Whatever follows, this host is on its way out of the launcher's
    // hand-over: a refused request still marks the section closing.
    mark_exit216_closing();
    if (self_test && exit216_test) return;
    const reboot::RebootIds ids = reboot::reboot_ids_of(payload);
    reboot::Snapshot first;
    bool eligible = false;
    reboot_snapshot(first, &eligible, &ids);
    bool armed = false;
    {
        std::lock_guard lock(reboot_mutex);
        if (!resume_mode.load() && eligible && reservation.arm(first, ids, unix_seconds())) {
            armed = true;
            reboot_cancelled = false;
            consent.reset();
        }
    }
    const qor::Json answer_ids{{"sessionId", ids.sessionId}, {"rebootId", ids.rebootId}};
    if (!armed) {
        qor::Json reject = answer_ids;
        reject["type"] = "reboot.reject";
        send_reboot_message(reject, generation);
        return;
    }
    reboot::Snapshot second;
    bool second_eligible = false;
    reboot_snapshot(second, &second_eligible, &ids);
    bool confirmed = false;
    {
        std::lock_guard lock(reboot_mutex);
        const std::uint64_t now = unix_seconds();
        if (reservation.state == ReservationState::requested) {
            if (second_eligible && reservation.snapshot.same_session(second) &&
                reservation.inside_window(now)) {
                confirmed = true;
                reservation.consentTime = now;
                reservation.state = ReservationState::consented;
                if (!resume_grant) resume_grant.emplace();
                resume_grant->rebootId = ids.rebootId;
                resume_grant->sessionId = ids.sessionId;
                resume_grant->operatorId = ids.operatorId;
                resume_grant->supportId = ids.supportId;
                resume_grant->operatorName = text_member(payload, "operatorName");
                reboot_cancelled = false;
                consent = reboot::ConsentRecord{second, ids, unix_seconds(), monotonic_ms()};
            } else {
                reservation.state = ReservationState::cancelled;
            }
        }
    }
    qor::Json answer = answer_ids;
    answer["type"] = confirmed ? "reboot.prepare" : "reboot.reject";
    const bool sent = send_reboot_message(answer, generation);
    if (!confirmed) {
        show_reboot_text(*this, kConsentRefused);
    } else if (sent) {
        if (file_transfer) file_transfer->cancel_all(true);
        show_reboot_text(*this, kPreparing);
    } else {
        cancel_reboot(false, true);
        show_reboot_text(*this, kPrepareNotSent);
    }
    refresh_reboot_texts(*this);
}

// The resumed host, registered again, claims its reservation once.
void HostApp::send_reboot_claim(const qor::Json& payload, std::uint64_t generation) {
    if (!resume_mode.load() || claim_sent.exchange(true)) return;
    bool sent = false;
    bool ours = false;
    {
        std::lock_guard lock(reboot_mutex);
        ours = resume_grant && text_member(payload, "supportId") == resume_grant->supportId &&
               server_resume_accepted.load();
    }
    if (ours) {
        std::shared_ptr<qor::Connection> connection = server_connection();
        if (connection && connection->is_verified() && connection_gate.is_current(generation)) {
            qor::Json claim{{"type", "reboot.claim"}};
            {
                std::lock_guard lock(reboot_mutex);
                claim["rebootId"] = resume_grant->rebootId;
                claim["resumeToken"] = resume_grant->resumeToken;
            }
            sent = connection->send(claim);
            wipe_secret_member(claim, "resumeToken");
        }
        if (sent) {
            show_reboot_text(*this, kClaimSent);
            refresh_reboot_texts(*this);
        } else {
            // A dropped connection: the next registration inside the
            // window claims again.
            claim_sent = false;
        }
        return;
    }
    cancel_reboot(false, true);
    if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
}

// The server took the commit: the resume service is armed and Windows asked
// to restart.
void HostApp::on_reboot_committed(const qor::Json& payload) {
    bool committed = false;
    std::string reboot_id;
    {
        std::lock_guard lock(reboot_mutex);
        if (!commit_seen && reservation.state == ReservationState::commit_sent &&
            text_member(payload, "rebootId") == reservation.ids.rebootId &&
            text_member(payload, "sessionId") == reservation.ids.sessionId &&
            reservation.inside_window(unix_seconds())) {
            reservation.state = ReservationState::committed;
            commit_seen = true;
            committed = true;
            reboot_id = reservation.ids.rebootId;
        }
    }
    if (!committed) return;
    std::string error;
    bool accepted = false;
    if (self_test && reboot215_test) {
        accepted = false;
    } else if (reboot_machine->arm_resume_service(reboot_id, error)) {
        reboot_armed = true;
        restart_refused = false;
        restart_in_progress = true;
        accepted = reboot_machine->restart_windows(error);
        restart_in_progress = false;
    }
    if (accepted && !restart_refused) {
        restart_accepted = true;
        if (main_window) ShowWindow(main_window, SW_RESTORE);
        show_reboot_text(*this, kRestartAccepted);
        refresh_reboot_texts(*this);
    } else {
        restart_accepted = false;
        cancel_reboot(true, true);
    }
}

// A session that ends keeps the reservation only when it ends for the reboot
// itself; a resumed host's session that ends completes the resume.
void HostApp::on_reboot_session_ended(const qor::Json& payload) {
    bool kept = false;
    bool active = false;
    {
        std::lock_guard lock(reboot_mutex);
        const ReservationState state = reservation.state;
        kept = text_member(payload, "reason") == "request.rebooting" &&
               text_member(payload, "rebootId") == reservation.ids.rebootId &&
               text_member(payload, "sessionId") == reservation.ids.sessionId &&
               (state == ReservationState::commit_sent || state == ReservationState::committed ||
                state == ReservationState::request_registered || state == ReservationState::request_confirmed);
        active = reservation.in_progress();
    }
    if (!kept && active) cancel_reboot(false, true);
    if (resume_mode.load() && !complete_resume()) {
        cancel_reboot(false, true);
        if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
    }
}

// The server's word that the reservation failed, expired or was cancelled.
void HostApp::on_reboot_status(const qor::Json& payload) {
    bool concerns = false;
    {
        std::lock_guard lock(reboot_mutex);
        const reboot::RebootIds& ids = reservation.ids;
        concerns = !ids.rebootId.empty() && text_member(payload, "rebootId") == ids.rebootId &&
                   (!payload.contains("previousSessionId") ||
                    text_member(payload, "previousSessionId") == ids.sessionId) &&
                   (!payload.contains("sessionId") || text_member(payload, "sessionId") == ids.sessionId ||
                    resume_mode.load());
    }
    const std::string phase = text_member(payload, "phase");
    if (!concerns || (phase != "failed" && phase != "expired" && phase != "cancelled")) return;
    cancel_reboot(false, true);
    if (resume_mode.load() && main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
}

void HostApp::on_reboot_prepared(const qor::Json& message, std::uint64_t generation) {
    reboot::Snapshot fresh;
    reboot_snapshot(fresh, nullptr, nullptr);
    reboot::ConsentRecord copy;
    {
        std::lock_guard lock(reboot_mutex);
        if (reservation.state != ReservationState::consented || !consent ||
            !reboot_snapshot_unchanged(*consent, fresh, generation) ||
            reboot::reboot_ids_of(message) != consent->ids) {
            return;
        }
        copy = *consent;
    }
    const reboot::WindowResult window = reboot::parse_remaining_window(
        message, {copy.consentUnixSeconds, copy.consentTickMs}, unix_seconds(), monotonic_ms());
    if (window.code != 0) return report_reboot_prepare_failure(copy, generation, 10 + window.code);
    if (window.windowEnd == 0) return report_reboot_prepare_failure(copy, generation, 10);
    const WipedText token{text_member(message, "resumeToken")};
    if (!device_value(token.text)) return report_reboot_prepare_failure(copy, generation, 30);
    bool accepted = false;
    {
        std::lock_guard lock(reboot_mutex);
        if (!reboot_snapshot_unchanged(copy, fresh, generation) ||
            reservation.state != ReservationState::consented) {
            return;
        }
        const std::uint64_t now = unix_seconds();
        const reboot::Reservation& r = reservation;
        accepted = resume_grant && r.snapshot.same_session(fresh) &&
                   text_member(message, "rebootId") == r.ids.rebootId &&
                   text_member(message, "sessionId") == r.ids.sessionId && now >= r.consentTime &&
                   now - r.consentTime <= kConsentSeconds && window.windowEnd > now &&
                   window.windowEnd - now <= reboot::Reservation::kMaxReturnWindowSeconds;
        if (accepted) {
            reservation.windowEnd = window.windowEnd;
            reservation.state = ReservationState::prepared;
            qor::wipe_string(resume_grant->resumeToken);
            resume_grant->resumeToken = token.text;
            resume_grant->notAfter = window.windowEnd;
        }
    }
    if (!accepted) return report_reboot_prepare_failure(copy, generation, 31);
    {
        std::lock_guard lock(reboot_mutex);
        std::lock_guard registration(registration_mutex);
        resume_grant->deviceId = registered_device_id;
        resume_grant->deviceSecret = registered_device_secret;
    }
    {
        std::string error;
        reboot::Grant working;
        {
            std::lock_guard lock(reboot_mutex);
            working = *resume_grant;
        }
        bool prepared_ok = false;
        if (self_test && reboot215_test) {
            prepared_ok = reboot_prepare_hook ? reboot_prepare_hook(working, error) : false;
        } else {
            prepared_ok = reboot_machine->prepare(working, error);
        }
        reboot::Snapshot after;
        reboot_snapshot(after, nullptr, nullptr);
        bool commit = false;
        qor::Json commit_message;
        {
            std::lock_guard lock(reboot_mutex);
            if (prepared_ok) {
                *resume_grant = working;
                lease_prepared = true;
            } else {
                lease_prepared = false;
            }
            const std::uint64_t now = unix_seconds();
            const reboot::Reservation& r = reservation;
            commit = reboot_snapshot_unchanged(copy, after, generation) && prepared_ok &&
                     r.state == ReservationState::prepared && r.snapshot.same_session(after) &&
                     text_member(message, "rebootId") == r.ids.rebootId && now >= r.consentTime &&
                     now - r.consentTime <= kConsentSeconds && now < r.windowEnd;
            if (commit) {
                reservation.state = ReservationState::commit_sent;
                commit_message = qor::Json{{"type", "reboot.commit"},
                                           {"sessionId", resume_grant->sessionId},
                                           {"rebootId", resume_grant->rebootId},
                                           {"resumeToken", resume_grant->resumeToken}};
            }
        }
        qor::wipe_string(working.resumeToken);
        if (!commit) return report_reboot_prepare_failure(copy, generation, 32);
        const bool commit_sent = send_reboot_message(commit_message, generation);
        wipe_secret_member(commit_message, "resumeToken");
        if (!commit_sent) {
            cancel_reboot(false, true);
            if (main_window && status_label) set_window_text(status_label, kCommitNotSent);
        }
        if (main_window) refresh_status_texts();
    }
}

void HostApp::report_reboot_prepare_failure(const reboot::ConsentRecord& copy, std::uint64_t generation, int code) {
    reboot::Snapshot fresh;
    reboot_snapshot(fresh, nullptr, nullptr);
    {
        std::lock_guard lock(reboot_mutex);
        const ReservationState state = reservation.state;
        if (!connection_gate.is_current(generation) || !reboot_snapshot_unchanged(copy, fresh, generation) ||
            (state != ReservationState::consented && state != ReservationState::prepared)) {
            return;
        }
    }
    cancel_reboot(false, true);
    if (main_window && status_label) {
        set_window_text(status_label, std::wstring(kPrepareFailed) + std::to_wstring(code));
        refresh_status_texts();
    }
}

void HostApp::cancel_reboot(bool show_text, bool notify_server) {
    if (restart_in_progress.load()) restart_refused = true;
    std::string reboot_id;
    bool acts = false;
    {
        std::lock_guard lock(reboot_mutex);
        reboot_id = reservation.ids.rebootId;
        acts = !reboot_id.empty() && !reboot_cancelled;
        reboot_cancelled = true;
        reservation.state = ReservationState::cancelled;
        consent.reset();
    }
    bool restart_was_accepted = false;
    bool cleaned = true;
    if (acts) {
        restart_was_accepted = restart_accepted.load();
        commit_seen = false;
        if (notify_server) {
            send_reboot_message(qor::Json{{"type", "reboot.cancel"}, {"rebootId", reboot_id}},
                                connection_generation.load());
        }
        if (!self_test && (lease_prepared || resume_mode.load())) {
            std::string error;
            cleaned = reboot_machine->cancel_reservation(reboot_id, error);
        }
        lease_prepared = false;
        std::lock_guard lock(reboot_mutex);
        if (resume_grant) qor::wipe_string(resume_grant->resumeToken);
    }
    if (show_text && main_window && status_label) {
        set_window_text(status_label, restart_was_accepted ? kCancelledAfterRestart
                                      : cleaned            ? kCancelled
                                                           : kCancelledCleanupPending);
    }
    if (main_window) {
        refresh_status_texts();
        if (resume_mode.load()) PostMessageW(main_window, WM_CLOSE, 0, 0);
    }
}

void HostApp::drop_prepared_reboot_grant() {
    std::lock_guard lock(reboot_mutex);
    // A resumed host's grant is the one it runs on, and such a host never
    // asks for support on its own.
    if (!resume_mode.load()) resume_grant.reset();
}

bool HostApp::complete_resume() {
    if (!resume_mode.load()) return true;
    std::lock_guard lock(reboot_mutex);
    if (reservation.state != ReservationState::request_confirmed || !resume_grant ||
        !resume_grant->resumeToken.empty() || ending_for_reboot.load() || restart_in_progress.load() ||
        restart_accepted.load()) {
        return false;
    }
    std::lock_guard registration(registration_mutex);
    if (!device_value(registered_device_id) || !device_value(registered_device_secret) ||
        registered_device_id != resume_grant->deviceId || registered_device_secret != resume_grant->deviceSecret) {
        return false;
    }
    keep_resumed_credentials = true;
    reboot_cancelled = true;
    resume_mode = false;
    return true;
}

void HostApp::check_reboot_expiry() {
    {
        std::lock_guard lock(reboot_mutex);
        if (!reservation.in_progress()) return;
        // The system clock itself, never a self-test's.
        if (reservation.inside_window(unix_seconds_now())) return;
        reservation.state = ReservationState::expired;
    }
    cancel_reboot(true, true);
    if (resume_mode.load() && main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
}
