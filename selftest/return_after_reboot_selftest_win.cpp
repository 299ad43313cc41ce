// A portable host that the operator closes returns to its operator list in
// the same window and process: the registration and receipt number go, the
// connection generation ends, the workers stop and the list is repainted
// once, and the launcher is told nothing. Stale close and session-end events
// change nothing, a re-request goes out with consent and a second session
// closes the same way. A resumed host leaves resume mode only on a clean
// grant, and an operator close during a committed reservation cancels it
// locally unless Windows is already ending the session for the restart.
#include <windows.h>

#include <mutex>
#include <string>

#include "foundation/secret_bytes.h"
#include "host/exit_handover.h"
#include "host/exit_section.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"
#include "ui/main_window_model.h"

namespace selftest {
namespace {

namespace reboot = qor::host::reboot;
using reboot::ReservationState;

constexpr std::uint64_t kExit216Serial = 216;
const char* const kOperator2 = "return218-operator2";
const char* const kRequest2 = "return218-request2";
const char* const kSession2 = "return218-session2";
const char* const kNonce = "218a218a218a218a218a218a218a218a";

const std::string kDeviceId(64, 'd');
const std::string kDeviceSecret(64, 'e');
const std::string kResumeToken(64, 'a');
const std::string kOtherDeviceId(64, 'c');  // another registered PC
const std::string kShortSecret(63, 'b');    // one character short

constexpr std::uint64_t kNotBefore = 2000000000;
constexpr std::uint64_t kNotAfter = 2000000900;
constexpr std::uint64_t kNow = 2000000001;
constexpr std::uint64_t kConfirmedAt = 2000000002;

reboot::Grant fixture_grant(std::string reboot_id, std::string session_id, std::string operator_id) {
    reboot::Grant grant;
    grant.rebootId = std::move(reboot_id);
    grant.sessionId = std::move(session_id);
    grant.operatorId = std::move(operator_id);
    grant.supportId = "218-218";
    return grant;
}

reboot::Grant resume_fixture_grant() {
    return fixture_grant("2180218021802180218021802180a218", "return218-previous", "return218-resume-operator");
}

struct Repaints {
    HWND expected = nullptr;
    std::uint32_t count = 0;
    bool verdict = true;
};

std::uint32_t section_state(HostApp& app) {
    Exit216Mapping* section = app.exit216_section;
    if (!section || !section->attached || !section->view) return exit_state_closing;
    return load_exit_state(section->view);
}

bool section_untouched(HostApp& app) { return section_state(app) == exit_state_open && app.exit216_close_count == 0; }

std::wstring window_text(HWND window) {
    wchar_t buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

void set_ticket(HostApp& app, const char* ticket, const wchar_t* label) {
    {
        std::lock_guard lock(app.registration_mutex);
        app.ticket = ticket;
    }
    SetWindowTextW(app.ticket_label, label);
}

std::string ticket_of(HostApp& app) {
    std::lock_guard lock(app.registration_mutex);
    return app.ticket;
}

std::string operator_of(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return app.binding.operatorId;
}

std::unique_ptr<UiEvent> session_ended_event(std::uint64_t generation, std::uint64_t serial, const wchar_t* text) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::session_ended);
    event->generation = generation;
    event->session_serial = serial;
    event->text = text;
    return event;
}

// Nothing of the close happened: no repaint beyond `repaints`, the session
// live, the launcher told nothing.
bool close_ignored(HostApp& app, const Repaints& seen, std::uint32_t repaints) {
    return seen.count == repaints && app.session_live.load() && section_untouched(app) && !app.shutting_down.load();
}

// The host back at its operator list after the operator's close of the
// session of `generation`.
bool returned_to_list(HostApp& app, const Repaints& seen, std::uint64_t generation, DWORD process,
                      HWND window, std::uint32_t repaints) {
    return app.main_window == window && IsWindow(window) && GetCurrentProcessId() == process &&
           !app.shutting_down.load() && !app.session_live.load() && operator_of(app).empty() &&
           !app.registered.load() && !app.connection_gate.is_current(generation) && app.workers_stop.load() &&
           seen.count == repaints && seen.verdict && section_untouched(app);
}

void wipe_grant_token(HostApp& app) {
    if (app.resume_grant) qor::wipe_string(app.resume_grant->resumeToken);
}

void reset_reboot_state(HostApp& app) {
    app.resume_mode = false;
    app.keep_resumed_credentials = false;
    app.ending_for_reboot = false;
    app.restart_in_progress = false;
    app.restart_accepted = false;
    std::lock_guard lock(app.reboot_mutex);
    app.reboot_cancelled = true;
    app.reservation = reboot::Reservation{};
    wipe_grant_token(app);
    app.resume_grant = reboot::Grant{};
}

// Resume mode with the fixture grant at the committed state, or with
// `confirm` at the confirmed request, and the PC's credentials D and E.
bool arm_grant(HostApp& app, bool confirm) {
    reset_reboot_state(app);
    app.resume_mode = true;
    const reboot::Grant grant = resume_fixture_grant();
    std::lock_guard lock(app.reboot_mutex);
    app.reboot_cancelled = false;
    reboot::Reservation& reservation = app.reservation;
    if (!reservation.accept_grant(grant.ids(), kNotBefore, kNotAfter, kNow) ||
        reservation.state != ReservationState::committed) {
        return false;
    }
    if (confirm && (!reservation.confirm_registration(grant.ids(), kConfirmedAt) ||
                    reservation.state != ReservationState::request_registered ||
                    !reservation.confirm_request(grant.ids()) ||
                    reservation.state != ReservationState::request_confirmed)) {
        return false;
    }
    app.resume_grant = grant;
    app.resume_grant->notBefore = kNotBefore;
    app.resume_grant->notAfter = kNotAfter;
    app.resume_grant->deviceId = kDeviceId;
    app.resume_grant->deviceSecret = kDeviceSecret;
    std::lock_guard registration(app.registration_mutex);
    app.registered_device_id = kDeviceId;
    qor::wipe_string(app.registered_device_secret);
    app.registered_device_secret = kDeviceSecret;
    return true;
}

ReservationState reservation_state(HostApp& app) {
    std::lock_guard lock(app.reboot_mutex);
    return app.reservation.state;
}

template <typename Read>
auto under_reboot_mutex(HostApp& app, Read read) {
    std::lock_guard lock(app.reboot_mutex);
    return read(app);
}

// A refused completion of a spoilt grant: resume mode kept, nothing completed.
bool resume_refused(HostApp& app) {
    return !app.complete_resume() && app.resume_mode.load() && !app.keep_resumed_credentials.load() && !app.shutting_down.load();
}

std::uint32_t resume_steps(HostApp& app) {
    if (!arm_grant(app, false) || app.complete_resume() || !app.resume_mode.load() || app.keep_resumed_credentials.load() ||
        reservation_state(app) != ReservationState::committed || app.shutting_down.load()) {
        return 3120;
    }

    if (!arm_grant(app, true)) return 3121;
    under_reboot_mutex(app, [](HostApp& a) { return a.resume_grant->resumeToken = kResumeToken; });
    if (!resume_refused(app) ||
        !under_reboot_mutex(app, [](HostApp& a) { return a.resume_grant->resumeToken == kResumeToken; })) {
        return 3122;
    }

    if (!arm_grant(app, true)) return 3123;
    under_reboot_mutex(app, [](HostApp& a) { return a.resume_grant->deviceId = kOtherDeviceId; });
    if (!resume_refused(app) ||
        !under_reboot_mutex(app, [](HostApp& a) { return a.resume_grant->deviceId == kOtherDeviceId; })) {
        return 3124;
    }
    {
        std::lock_guard lock(app.registration_mutex);
        if (app.registered_device_id != kDeviceId) return 3124;
    }

    if (!arm_grant(app, true)) return 3125;
    {
        std::lock_guard lock(app.reboot_mutex);
        qor::wipe_string(app.resume_grant->deviceSecret);
        app.resume_grant->deviceSecret = kShortSecret;
        std::lock_guard registration(app.registration_mutex);
        qor::wipe_string(app.registered_device_secret);
        app.registered_device_secret = kShortSecret;
    }
    if (!resume_refused(app)) return 3126;

    if (!arm_grant(app, true) || !app.complete_resume() || app.resume_mode.load() || !app.keep_resumed_credentials.load() ||
        !app.reboot_cancelled || app.shutting_down.load() || !app.main_window || !IsWindow(app.main_window)) {
        return 3127;
    }
    std::lock_guard lock(app.reboot_mutex);
    std::lock_guard registration(app.registration_mutex);
    const reboot::Grant& grant = *app.resume_grant;
    if (app.registered_device_id != kDeviceId || grant.deviceId != kDeviceId ||
        app.registered_device_secret != kDeviceSecret || grant.deviceSecret != kDeviceSecret ||
        !grant.resumeToken.empty()) {
        return 3127;
    }
    return 0;
}

// Two resumed sessions with a committed reservation that the operator
// closes: the first an ordinary one, the second while Windows is ending
// the session for the restart.
std::uint32_t reboot_loop(HostApp& app, Repaints& seen, std::uint64_t k, DWORD process, HWND window) {
    reset_reboot_state(app);
    int cancels = 0;
    app.reboot215_test = true;
    app.reboot_send_hook = [&cancels](const qor::Json& message) {
        const std::string* type = message.get("type").string_ptr();
        if (!type || *type != "reboot.cancel") return false;
        ++cancels;
        return true;
    };
    for (int i = 0; i < 2; ++i) {
        reset_reboot_state(app);
        const std::uint64_t generation = accept_registration_for_test(app);
        if (generation <= k) return 3128;
        app.connection_generation = generation;
        const std::uint64_t serial = app.session_serial.load() + 1;
        const std::string index = std::to_string(i);
        const std::string operator_id = "return218-reboot-operator" + index;
        const std::string request_id = "return218-reboot-request" + index;
        const std::string session_id = "return218-reboot-session" + index;
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
            if (!app.binding.begin_request(operator_id, false) ||
                !app.binding.bind_request(operator_id, request_id) ||
                !app.binding.bind_session(operator_id, request_id, session_id) ||
                !app.binding.confirm_session(session_id, request_id)) {
                return 3129;
            }
        }
        app.session_serial = serial;
        app.session_live = true;
        app.workers_stop = false;

        const char* const reboot_id =
            i == 0 ? "21802180218021802180218021800000" : "21802180218021802180218021800001";
        reboot::Grant grant = fixture_grant(reboot_id, session_id, operator_id);
        {
            std::lock_guard lock(app.reboot_mutex);
            if (!app.reservation.accept_grant(grant.ids(), kNotBefore, kNotAfter, kNow)) return 3130;
            grant.resumeToken = kResumeToken;
            app.resume_grant = grant;
            app.reboot_cancelled = false;
        }
        app.ending_for_reboot = i == 1;

        app.on_ui_event(make_support_close_event(request_id, session_id, kNonce, generation, serial));
        if (!returned_to_list(app, seen, generation, process, window, static_cast<std::uint32_t>(i) + 3)) {
            return 3131;
        }
        const std::string token = under_reboot_mutex(app, [](HostApp& a) { return a.resume_grant->resumeToken; });
        if (i == 0) {
            if (reservation_state(app) != ReservationState::cancelled || app.reboot_in_progress() || !token.empty() ||
                cancels != 0) {
                return 3132;
            }
        } else {
            const HWND search = GetDlgItem(app.main_window, command_id::search);
            if (reservation_state(app) != ReservationState::committed || !app.reboot_in_progress() ||
                !app.ending_for_reboot.load() || token != kResumeToken || cancels != 0 || !search ||
                IsWindowEnabled(search)) {
                return 3133;
            }
        }
    }
    return 0;
}

}  // namespace

std::uint32_t return218_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.return218_test || !app.exit216_test || app.exit216_child ||
        IsWindowVisible(app.main_window) || !no_network_machinery(app) || app.resume_mode.load() ||
        app.reboot_in_progress()) {
        return 3100;
    }
    Exit216Mapping* const adopted = app.exit216_section;
    HookScope hooks(app.repaint_hook, app.send_hook, app.prompt_hook, app.reboot_send_hook);
    Exit216Mapping section;
    ScopeExit clean_up([&app, adopted] {
        app.exit216_section = adopted;
        app.exit216_close_counting = false;
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
        }
        app.session_live = false;
        app.resume_mode = false;
        app.keep_resumed_credentials = false;
        app.reboot215_test = false;
        app.ending_for_reboot = false;
        app.restart_in_progress = false;
        app.restart_accepted = false;
        std::lock_guard lock(app.reboot_mutex);
        app.reboot_cancelled = true;
        app.reservation.state = ReservationState::cancelled;
        if (app.resume_grant) {
            qor::wipe_string(app.resume_grant->deviceSecret);
            wipe_grant_token(app);
        }
    });
    if (!section.create()) return 3101;
    app.exit216_section = &section;
    app.exit216_closing = false;
    app.exit216_close_counting = true;
    app.exit216_close_count = 0;

    const DWORD process = GetCurrentProcessId();
    const HWND window = app.main_window;
    Repaints seen{window};
    app.repaint_hook = [&seen](HWND repainted) {
        ++seen.count;
        seen.verdict = seen.verdict && repainted == seen.expected && IsWindow(repainted);
    };

    const std::uint64_t j = accept_registration_for_test(app);
    if (j == 0 || !bind_exit216_fixture_session(app, j)) return 3102;
    {
        std::lock_guard lock(app.registration_mutex);
        app.pc_number = "218-218";
    }
    set_ticket(app, "return218-old-ticket", L"218OLD");
    app.workers_stop = false;

    {
        auto newer_serial = make_exit216_close_event(j);
        newer_serial->session_serial += 1;
        app.on_ui_event(std::move(newer_serial));
        if (!close_ignored(app, seen, 0)) return 3103;
        app.on_ui_event(make_exit216_close_event(j + 1));
        if (!close_ignored(app, seen, 0)) return 3104;
        auto extra_member = make_exit216_close_event(j);
        extra_member->payload["supportClose211"]["unexpected"] = true;
        app.on_ui_event(std::move(extra_member));
        if (!close_ignored(app, seen, 0)) return 3105;
    }

    app.on_ui_event(make_exit216_close_event(j));
    if (!returned_to_list(app, seen, j, process, window, 1)) return 3106;
    if (!ticket_of(app).empty()) return 3107;
    app.on_ui_event(make_exit216_close_event(j));
    if (seen.count != 1 || app.shutting_down.load() || !section_untouched(app)) return 3108;

    const std::uint64_t k = accept_registration_for_test(app);
    if (k <= j) return 3109;
    app.connection_generation = k;

    int requests = 0;
    bool request_ok = true;
    app.send_hook = [&requests, &request_ok](const qor::Json& message) {
        ++requests;
        request_ok = request_ok && is_host_request_for(message, kOperator2);
        return true;
    };
    app.prompt_hook = [](const qor::host::confirmation::Prompt&, const std::wstring&, unsigned) { return 1; };
    app.apply_operator_list(
        fixture_operator_list({fixture_operator(kOperator2, "재요청 상담원", "return218-user", "available")}));
    app.operator_panel().on_operator_click(0);
    if (requests != 1 || !request_ok || !operator_pending(app) || app.session_live.load() ||
        app.shutting_down.load()) {
        return 3110;
    }

    const std::uint64_t serial = app.session_serial.load();
    set_ticket(app, "return218-new-ticket", L"218NEW");
    // The retired generation's end carries the current serial, so that only
    // its generation keeps it from the pending request; the next one is of
    // the current generation but an old serial.
    app.on_ui_event(session_ended_event(j, serial, L"retired218-end"));
    app.on_ui_event(session_ended_event(k, kExit216Serial, L"old-generation218-end"));
    app.on_ui_event(make_exit216_close_event(j));
    if (operator_of(app) != kOperator2 || app.session_serial.load() != serial || seen.count != 1 ||
        app.shutting_down.load() || window_text(app.ticket_label) != L"218NEW") {
        return 3111;
    }
    if (ticket_of(app) != "return218-new-ticket") return 3112;

    {
        std::lock_guard lock(app.binding_mutex);
        if (!app.binding.bind_request(kOperator2, kRequest2) ||
            !app.binding.bind_session(kOperator2, kRequest2, kSession2) ||
            !app.binding.confirm_session(kSession2, kRequest2)) {
            return 3113;
        }
    }
    app.session_live = true;
    app.workers_stop = false;
    app.on_ui_event(make_support_close_event(kRequest2, kSession2, kNonce, k, serial));
    if (!returned_to_list(app, seen, k, process, window, 2) || app.connection_gate.is_current(j)) return 3114;
    if (!ticket_of(app).empty()) return 3115;

    if (const std::uint32_t failed = resume_steps(app)) return failed;
    if (const std::uint32_t failed = reboot_loop(app, seen, k, process, window)) return failed;

    reset_reboot_state(app);
    app.reboot215_test = false;
    app.reboot_send_hook = nullptr;
    SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (section_state(app) != exit_state_end_requested || app.exit216_close_count != 1 || !IsWindow(window)) {
        return 3116;
    }
    app.exit216_close_counting = false;
    SendMessageW(window, WM_CLOSE, 0, 0);
    if (IsWindow(window) || !app.shutting_down.load()) return 3117;
    return 0;
}

}  // namespace selftest
