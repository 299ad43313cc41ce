// A restart during support rests on the customer's consent when asking for
// support: the request question names the restart conditions, a cancel sends
// nothing and a confirm one request; a bound session matches its reboot
// snapshot until the binding is cleared; a committed reservation disables the
// request cancel; and the window's answers to Windows' end-of-session
// messages while a restart is expected.
#include <windows.h>

#include <mutex>
#include <string>

#include "host/host_app.h"
#include "reboot/reservation.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"
#include "ui/operator_list_win.h"

namespace selftest {
namespace {

namespace reboot = qor::host::reboot;
using qor::host::confirmation::Prompt;

const char* const kOperator = "consent-operator";
const char* const kRequest = "consent-request";
const char* const kSession = "consent-session";
const char* const kPcNumber = "123-456";
const char* const kRebootId = "c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0";

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

bool names_restart_conditions(const std::wstring& text, unsigned style) {
    return contains(text, L"요청 시 즉시 재부팅") && contains(text, L"작업을 저장") &&
           contains(text, L"15분 내 같은 계정") && contains(text, L"같은 상담원에게 1회") &&
           (style & MB_TYPEMASK) == MB_OKCANCEL && (style & MB_DEFMASK) == MB_DEFBUTTON2;
}

struct BindingFacts {
    bool operator_named = false;
    bool customer_bound = false;
};

BindingFacts binding_facts(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return {!app.binding.operatorId.empty(), app.binding.bound && app.binding.customer_request};
}

bool reservation_in_progress(HostApp& app) {
    std::lock_guard lock(app.reboot_mutex);
    return app.reservation.in_progress();
}

void end_session_message(HostApp& app, UINT message, LPARAM how) { SendMessageW(app.main_window, message, 0, how); }

}  // namespace

std::uint32_t reboot_start_consent_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || app.server_connection() || app.reboot_resume_supported ||
        app.resume_mode.load()) {
        return 970;
    }
    HookScope hooks(app.send_hook, app.prompt_hook);
    ScopeExit clean_up([&app] {
        app.commit_seen = false;
        app.restart_accepted = false;
        app.restart_in_progress = false;
        app.restart_refused = false;
        app.ending_for_reboot = false;
        {
            std::lock_guard lock(app.reboot_mutex);
            app.reservation.state = reboot::ReservationState::cancelled;
        }
        app.clear_support_binding();
    });

    const std::uint64_t generation = accept_registration_for_test(app);
    if (generation == 0) return 971;
    app.apply_operator_list(
        fixture_operator_list({fixture_operator(kOperator, "동의 상담원", "consent-user", "available")}));

    int sends = 0;
    int prompts = 0;
    bool prompt_ok = false;
    app.send_hook = [&sends](const qor::Json& message) {
        ++sends;
        return message.get("operatorId").string_or("") == kOperator;
    };
    app.prompt_hook = [&](const Prompt&, const std::wstring& text, unsigned style) {
        ++prompts;
        prompt_ok = names_restart_conditions(text, style);
        return IDCANCEL;
    };
    app.operator_panel().on_operator_click(0);
    BindingFacts facts = binding_facts(app);
    if (!prompt_ok || prompts != 1 || sends != 0 || facts.operator_named || facts.customer_bound) return 972;

    // A grant an earlier reservation prepared does not outlive the next
    // request.
    {
        std::lock_guard lock(app.reboot_mutex);
        app.resume_grant.emplace();
        app.resume_grant->rebootId = kRebootId;
        app.resume_grant->resumeToken = std::string(64, 'a');
    }
    app.prompt_hook = [&prompts](const Prompt&, const std::wstring&, unsigned) {
        ++prompts;
        return IDOK;
    };
    app.operator_panel().on_operator_click(0);
    facts = binding_facts(app);
    bool grant_kept = false;
    {
        std::lock_guard lock(app.reboot_mutex);
        grant_kept = app.resume_grant.has_value();
    }
    if (sends != 1 || prompts != 2 || !facts.operator_named || facts.customer_bound || grant_kept) return 973;

    reboot::Snapshot snapshot;
    snapshot.registrationGeneration = generation;
    snapshot.sessionSerial = app.session_serial.load();
    snapshot.sessionId = kSession;
    snapshot.requestId = kRequest;
    snapshot.operatorId = kOperator;
    snapshot.supportId = kPcNumber;
    snapshot.bound = snapshot.portable = snapshot.resumeReady = snapshot.desktopReady = true;
    const reboot::RebootIds ids{kRebootId, kSession, kOperator, kPcNumber};
    {
        std::lock_guard lock(app.binding_mutex);
        if (!app.binding.bind_request(kOperator, kRequest) || !app.binding.bind_session(kOperator, kRequest, kSession) ||
            !app.binding.confirm_session(kSession, kRequest) || !app.binding.matches_snapshot(snapshot, ids)) {
            return 974;
        }
    }
    app.clear_support_binding();
    {
        std::lock_guard lock(app.binding_mutex);
        if ((app.binding.bound && app.binding.customer_request) || app.binding.matches_snapshot(snapshot, ids)) {
            return 975;
        }
    }

    app.prompt_hook = nullptr;
    app.send_hook = nullptr;
    const std::uint64_t now = unix_seconds_now();
    {
        std::lock_guard lock(app.reboot_mutex);
        if (!app.reservation.accept_grant(ids, now, now + 900, now)) return 976;
    }
    app.commit_seen = true;
    app.restart_accepted = true;
    app.refresh_status_texts();
    if (IsWindowEnabled(app.cancel_request_button)) return 977;

    // A log-off is no restart: the end is not marked, the restart stays
    // accepted.
    end_session_message(app, WM_QUERYENDSESSION, ENDSESSION_LOGOFF);
    if (app.ending_for_reboot.load() || !app.restart_accepted.load() || !reservation_in_progress(app)) return 978;
    end_session_message(app, WM_ENDSESSION, ENDSESSION_LOGOFF);
    if (!app.restart_accepted.load() || !reservation_in_progress(app)) return 979;
    end_session_message(app, WM_QUERYENDSESSION, ENDSESSION_CRITICAL | ENDSESSION_CLOSEAPP);
    if (!app.ending_for_reboot.load()) return 978;
    // Windows cancelled the end it asked for: the restart did not happen.
    end_session_message(app, WM_ENDSESSION, ENDSESSION_CLOSEAPP);
    if (app.ending_for_reboot.load() || app.restart_accepted.load()) return 979;

    app.restart_in_progress = true;
    app.restart_refused = false;
    end_session_message(app, WM_QUERYENDSESSION, ENDSESSION_CLOSEAPP);
    if (!app.ending_for_reboot.load()) return 980;
    end_session_message(app, WM_ENDSESSION, ENDSESSION_CLOSEAPP);
    if (!app.restart_refused || app.ending_for_reboot.load()) return 981;
    return 0;
}

}  // namespace selftest
