// The server's side of an operator-requested restart for a fixture session,
// through the host's own routing and reboot handlers on the UI thread: an
// eligible request is consented at once and answered with one
// "reboot.prepare"; a matching "reboot.prepared" prepares the lease once and
// commits a window of 900 seconds from the consent whatever "expiresAt"
// says; answers for another reboot, session, operator, PC number, generation
// or serial are ignored; malformed, late or refused answers and failed sends
// cancel with one "reboot.cancel" and a status text naming the code. The
// send hook stands in for the server, the prepare hook for the lease and
// the fake clocks for time.
#include <windows.h>

#include <mutex>
#include <string>

#include "foundation/secret_bytes.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

namespace reboot = qor::host::reboot;
using reboot::ReservationState;

const char* const kOperator = "reboot215-operator";
const char* const kRequest = "reboot215-request";
const char* const kSession = "reboot215-session";
const char* const kRebootId = "2150215021502150215021502150abcd";
const char* const kOtherRebootId = "2151215121512151215121512151abcd";
const std::string kResumeToken(64, '5');

constexpr std::uint64_t kConsentSeconds = 2000000000;
constexpr std::uint64_t kConsentTickMs = 100000;
constexpr std::uint64_t kWindowEnd = kConsentSeconds + 900;

struct Reboot215 {
    int prepares = 0;
    int commits = 0;
    int cancels = 0;
    int rejects = 0;
    int prepare_calls = 0;
    bool prepare_result = true;
    bool prepare_send_ok = true;
    bool commit_send_ok = true;
    bool stamped = true;
};

qor::Json requested_fixture() {
    return qor::Json{{"type", "reboot.requested"}, {"rebootId", kRebootId},      {"sessionId", kSession},
                     {"operatorId", kOperator},    {"supportId", "123-456"},     {"operatorName", "시험 상담원"}};
}

qor::Json prepared_fixture(std::int64_t offset) {
    return qor::Json{{"type", "reboot.prepared"},
                     {"rebootId", kRebootId},
                     {"sessionId", kSession},
                     {"operatorId", kOperator},
                     {"supportId", "123-456"},
                     {"remainingSeconds", 900},
                     {"expiresAt", static_cast<std::int64_t>(kWindowEnd) + offset},
                     {"resumeToken", kResumeToken}};
}

void set_clocks(HostApp& app, std::uint64_t seconds, std::uint64_t tick_ms) {
    app.fake_unix_seconds = seconds;
    app.fake_tick_ms = tick_ms;
}

void drain(HostApp& app) {
    MSG queued{};
    for (int i = 0; i < 64 && PeekMessageW(&queued, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE);
         ++i) {
        app.on_ui_event(std::unique_ptr<UiEvent>(reinterpret_cast<UiEvent*>(queued.lParam)));
    }
}

bool route_and_drain(HostApp& app, const qor::Json& message, std::uint64_t generation) {
    const bool routed = app.route_reboot_message(message, generation);
    drain(app);
    return routed;
}

ReservationState reservation_state(HostApp& app) {
    std::lock_guard lock(app.reboot_mutex);
    return app.reservation.state;
}

bool has_consent(HostApp& app) {
    std::lock_guard lock(app.reboot_mutex);
    return app.consent.has_value();
}

bool status_contains(HostApp& app, std::wstring_view part) {
    wchar_t buffer[512] = {};
    GetWindowTextW(app.status_label, buffer, 512);
    return std::wstring_view(buffer).find(part) != std::wstring_view::npos;
}

void reset_fixture(HostApp& app) {
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
    }
    app.session_live = false;
    app.registered = false;
    app.server_resume_accepted = false;
    app.session_resume_offered = false;
    app.local_confirmation = false;
    std::lock_guard lock(app.reboot_mutex);
    app.reservation.state = ReservationState::cancelled;
    app.consent.reset();
    app.lease_prepared = false;
    app.reboot_cancelled = true;
    if (app.resume_grant) qor::wipe_string(app.resume_grant->resumeToken);
}

// A fresh registration with the fixture session of a customer request (or
// not) and an operator's "reboot.requested" handled: the generation, or 0.
std::uint64_t request_fixture(HostApp& app, Reboot215& seen, bool customer_request, bool prepare_send_ok) {
    seen.prepares = seen.commits = seen.cancels = seen.rejects = seen.prepare_calls = 0;
    seen.prepare_result = true;
    seen.commit_send_ok = true;
    seen.prepare_send_ok = prepare_send_ok;
    app.local_confirmation = false;
    app.session_live = false;
    {
        std::lock_guard lock(app.reboot_mutex);
        app.lease_prepared = false;
        app.reboot_cancelled = false;
        app.reservation = reboot::Reservation{};
        app.consent.reset();
        if (app.resume_grant) qor::wipe_string(app.resume_grant->resumeToken);
        app.resume_grant.reset();
    }
    const std::uint64_t generation = accept_registration_for_test(app);
    if (generation == 0) return 0;
    app.connection_generation = generation;
    app.session_serial.fetch_add(1);
    {
        std::lock_guard lock(app.registration_mutex);
        app.pc_number = "123-456";
        app.registered_device_id = std::string(64, '1');
        qor::wipe_string(app.registered_device_secret);
        app.registered_device_secret = std::string(64, '2');
    }
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        if (!app.binding.begin_request(kOperator, customer_request)) return 0;
        if (app.binding.operatorId == kOperator && app.binding.requestId.empty()) app.binding.requestId = kRequest;
        if (!app.binding.bind_session(kOperator, kRequest, kSession) ||
            !app.binding.confirm_session(kSession, kRequest)) {
            return 0;
        }
    }
    app.server_resume_accepted = true;
    app.session_resume_offered = true;
    app.session_live = true;
    set_clocks(app, kConsentSeconds, kConsentTickMs);
    if (!route_and_drain(app, requested_fixture(), generation)) return 0;
    return generation;
}

// Counts of the lease preparation and the three answers.
bool counts(const Reboot215& seen, int prepare_calls, int commits, int cancels) {
    return seen.prepare_calls == prepare_calls && seen.commits == commits && seen.cancels == cancels;
}

bool cancelled_with(HostApp& app, const Reboot215& seen, int prepare_calls, int commits, std::wstring_view code) {
    return counts(seen, prepare_calls, commits, 1) && !has_consent(app) &&
           reservation_state(app) == ReservationState::cancelled && app.session_live.load() &&
           status_contains(app, code);
}

std::uint32_t accepted_requests(HostApp& app, Reboot215& seen) {
    for (const std::int64_t offset : {-3600, -60, -1, 0, 1, 60, 3600}) {
        const std::uint64_t g = request_fixture(app, seen, true, true);
        bool stamped = false;
        {
            std::lock_guard lock(app.reboot_mutex);
            stamped = app.consent && app.consent->consentUnixSeconds == kConsentSeconds &&
                      app.consent->consentTickMs == kConsentTickMs;
        }
        if (g == 0 || seen.prepares != 1 || !stamped) return 2901;
        const qor::Json prepared = prepared_fixture(offset);
        set_clocks(app, kConsentSeconds + 1, kConsentTickMs + 1000);
        app.route_reboot_message(prepared, g);
        set_clocks(app, kConsentSeconds + 5, kConsentTickMs + 5000);
        drain(app);
        const auto window_as_committed = [&app] {
            std::lock_guard lock(app.reboot_mutex);
            return app.reservation.windowEnd == kWindowEnd && app.resume_grant &&
                   app.resume_grant->notAfter == kWindowEnd;
        };
        if (!counts(seen, 1, 1, 0) || reservation_state(app) != ReservationState::commit_sent ||
            !window_as_committed()) {
            return 2902;
        }
        set_clocks(app, kConsentSeconds + 6, kConsentTickMs + 6000);
        route_and_drain(app, prepared, g);
        if (!counts(seen, 1, 1, 0) || !window_as_committed()) return 2903;
    }
    return 0;
}

std::uint32_t ignored_answers(HostApp& app, Reboot215& seen) {
    for (int c = 0; c < 7; ++c) {
        const std::uint64_t g = request_fixture(app, seen, true, true);
        if (g == 0) return 2904;
        qor::Json prepared = prepared_fixture(0);
        switch (c) {
        case 0: prepared["rebootId"] = kOtherRebootId; break;
        case 1: prepared["sessionId"] = "other-session"; break;
        case 2: prepared["operatorId"] = "other-operator"; break;
        case 3: prepared["supportId"] = "654-321"; break;
        default: break;
        }
        if (c == 4) {
            route_and_drain(app, prepared, g + 1);
        } else if (c == 5) {
            app.route_reboot_message(prepared, g);
            app.session_serial.fetch_add(1);
            drain(app);
        } else if (c == 6) {
            app.route_reboot_message(prepared, g);
            const std::uint64_t h = accept_registration_for_test(app);
            if (h <= g) return 2912;
            app.connection_generation = h;
            drain(app);
        } else {
            route_and_drain(app, prepared, g);
        }
        if (!counts(seen, 0, 0, 0) || reservation_state(app) != ReservationState::consented) return 2905;
    }
    return 0;
}

std::uint32_t malformed_answers(HostApp& app, Reboot215& seen) {
    for (int c = 0; c < 4; ++c) {
        const std::uint64_t g = request_fixture(app, seen, true, true);
        if (g == 0) return 2906;
        qor::Json prepared = prepared_fixture(0);
        if (c == 0) prepared["remainingSeconds"] = 900.5;
        if (c == 1) prepared["expiresAt"] = "not-an-epoch";
        if (c == 2) prepared["resumeToken"] = "not-a-token";
        app.route_reboot_message(prepared, g);
        if (c == 3) set_clocks(app, kConsentSeconds + 60, kConsentTickMs + 60000);
        drain(app);
        if (!cancelled_with(app, seen, 0, 0, L"코드 ")) return 2907;
    }
    return 0;
}

std::uint32_t refused_and_failed(HostApp& app, Reboot215& seen) {
    std::uint64_t g = request_fixture(app, seen, true, true);
    if (g == 0) return 2908;
    seen.prepare_result = false;
    route_and_drain(app, prepared_fixture(60), g);
    if (!cancelled_with(app, seen, 1, 0, L"코드 32")) return 2909;

    g = request_fixture(app, seen, false, true);
    if (g == 0 || seen.prepares != 0 || seen.rejects != 1 || has_consent(app) || !counts(seen, 0, 0, 0)) {
        return 2910;
    }

    g = request_fixture(app, seen, true, false);
    if (g == 0 || seen.prepares != 1 || !counts(seen, 0, 0, 1) || has_consent(app) ||
        !status_contains(app, L"코드 34")) {
        return 2913;
    }

    g = request_fixture(app, seen, true, true);
    if (g == 0) return 2914;
    seen.commit_send_ok = false;
    route_and_drain(app, prepared_fixture(0), g);
    if (!cancelled_with(app, seen, 1, 1, L"코드 33")) return 2915;

    g = request_fixture(app, seen, true, true);
    if (g == 0) return 2916;
    app.local_confirmation = true;
    route_and_drain(app, prepared_fixture(0), g);
    const bool cancelled = cancelled_with(app, seen, 0, 0, L"코드 31");
    app.local_confirmation = false;
    return cancelled ? 0 : 2917;
}

}  // namespace

std::uint32_t reboot215_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.reboot215_test || IsWindowVisible(app.main_window) || app.server_connection() ||
        app.network_thread.joinable() || screen_worker_running(app) || app.file_transfer || app.resume_mode.load()) {
        return 2900;
    }
    Reboot215 seen;
    HookScope hooks(app.reboot_send_hook, app.reboot_prepare_hook);
    ScopeExit clean_up([&app] { reset_fixture(app); });
    app.reboot_send_hook = [&app, &seen](const qor::Json& message) {
        const std::string* type = message.get("type").string_ptr();
        if (!type) return false;
        if (*type == "reboot.prepare") {
            ++seen.prepares;
            // Called under no lock of the host: the consent must carry the
            // clocks of this very moment.
            std::lock_guard lock(app.reboot_mutex);
            seen.stamped = seen.stamped && app.consent && app.consent->consentUnixSeconds == app.fake_unix_seconds &&
                           app.consent->consentTickMs == app.fake_tick_ms;
            return seen.prepare_send_ok;
        }
        if (*type == "reboot.commit") {
            ++seen.commits;
            return seen.commit_send_ok;
        }
        if (*type == "reboot.cancel") return ++seen.cancels, true;
        if (*type == "reboot.reject") return ++seen.rejects, true;
        return false;
    };
    app.reboot_prepare_hook = [&app, &seen](reboot::Grant& grant, std::string&) {
        ++seen.prepare_calls;
        grant.notBefore = app.fake_unix_seconds;
        return seen.prepare_result;
    };

    if (const std::uint32_t failed = accepted_requests(app, seen)) return failed;
    if (const std::uint32_t failed = ignored_answers(app, seen)) return failed;
    if (const std::uint32_t failed = malformed_answers(app, seen)) return failed;
    if (const std::uint32_t failed = refused_and_failed(app, seen)) return failed;
    if (!seen.stamped) return 2918;
    reset_fixture(app);
    if (app.server_connection() || app.network_thread.joinable() || screen_worker_running(app) ||
        app.reboot_resume_supported || IsWindowVisible(app.main_window)) {
        return 2911;
    }
    return 0;
}

}  // namespace selftest
