// How the host ties a direct-path recovery to one session, without a peer or
// a network: which UI events belong to a recovery binding, when the binding
// itself is current, that retiring it is keyed by connection generation, how
// the attempt of a "session.started" is read, that relayed payloads pass a
// recovery not yet begun for its own session only, and that resetting the
// session transports leaves no binding, peer or recovery and the route closed.
#include <windows.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "direct/direct_services.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

constexpr std::uint64_t kSerial = 23;
constexpr std::uint64_t kDirectGeneration = 7;
const char* const kOperator = "recovery223-operator";
const char* const kRequest = "recovery223-request";
const char* const kSession = "223a223a223a223a223a223a223a223a";
const char* const kOtherSession = "223b223b223b223b223b223b223b223b";
const char* const kAttemptNonce = "2230223022302230223022302230cafe";

// Active and both path epochs at `epoch`.
bool agrees_on(const RecoveryBinding223& binding, std::uint64_t epoch) {
    return binding.active.load() && binding.epochs_at(epoch);
}

std::shared_ptr<RecoveryBinding223> make_binding(HostApp& app, std::uint64_t generation) {
    auto binding = std::make_shared<RecoveryBinding223>();
    binding->main_window = app.main_window;
    binding->connection_generation = generation;
    binding->direct_generation = kDirectGeneration;
    binding->session_count = kSerial;
    binding->sessionId = app.direct_session_id;
    binding->requestId = kRequest;
    binding->signal_queue = app.signal_queue;
    binding->announced_path_epoch = 1;
    binding->applied_path_epoch = 1;
    return binding;
}

UiEvent make_path_event(std::uint64_t generation, const std::shared_ptr<RecoveryBinding223>& binding) {
    UiEvent event;
    event.kind = static_cast<std::uint32_t>(UiEventKind::direct_path);
    event.generation = generation;
    event.session_serial = kSerial;
    event.bound_request = kRequest;
    event.recovery_binding = binding;
    event.payload = qor::Json{{"boundSession", kSession}, {"path", 2}};
    return event;
}

// Records what a recovery step reports for the session it is run with:
// false when it starts (the pending mark cleared), true when mode 1 also
// finishes it; another session is a fault of the fixture.
struct StepRecorder {
    const RecoveryBinding223& binding;
    std::vector<bool> recorded;
    bool pending = true;

    void run(const std::string& session_id, int mode) {
        if (session_id != binding.sessionId) throw std::runtime_error("fixture session");
        recorded.push_back(false);
        pending = false;
        if (mode == 1) recorded.push_back(true);
    }
};

bool nothing_direct(HostApp& app) {
    return !app.server_connection() && !screen_worker_running(app) && !app.current_peer() && !app.current_recovery();
}

}  // namespace

std::uint32_t direct_recovery223_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.direct_recovery223_test || IsWindowVisible(app.main_window) || !nothing_direct(app) ||
        app.file_transfer) {
        return 3000;
    }
    ScopeExit clean_up([&app] {
        app.reset_session_transports();
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
        }
        app.session_live = false;
        app.session_serial = 0;
        app.connection_gate.end_generation(app.registration_generation);
        app.registration_generation = 0;
        app.direct_generation = 0;
        app.direct_session_id.clear();
    });

    const std::uint64_t generation = app.connection_gate.begin_generation();
    app.registration_generation = generation;
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        if (generation == 0 || !app.binding.begin_request(kOperator, false) ||
            !app.binding.bind_request(kOperator, kRequest) ||
            !app.binding.bind_session(kOperator, kRequest, kSession) || !app.binding.confirm_session(kSession, kRequest)) {
            return 3001;
        }
    }
    app.session_serial = kSerial;
    app.direct_generation = kDirectGeneration;
    app.session_live = true;
    app.direct_session_id = kSession;
    app.route = qor::direct::Path::relay;
    const std::shared_ptr<RecoveryBinding223> binding = make_binding(app, generation);
    {
        std::lock_guard lock(app.direct_state_mutex);
        app.recovery_binding = binding;
    }
    const UiEvent event = make_path_event(generation, binding);

    if (!app.recovery_binding_current(binding) || !app.recovery_event_current(event, binding) ||
        !agrees_on(*binding, 1)) {
        return 3002;
    }

    {
        UiEvent other = event;
        other.generation = generation + 1;
        if (app.recovery_event_current(other, binding)) return 3003;
        other = event;
        other.session_serial = kSerial - 1;
        if (app.recovery_event_current(other, binding)) return 3004;
        other = event;
        other.bound_request = "other-request";
        if (app.recovery_event_current(other, binding)) return 3005;
        other = event;
        other.payload["boundSession"] = kOtherSession;
        if (app.recovery_event_current(other, binding)) return 3006;
        other = event;
        other.recovery_binding = make_binding(app, generation);
        if (app.recovery_event_current(other, binding)) return 3007;
    }

    {
        // Installed and not yet begun, the recovery leaves the session on the
        // relay it began on: relayed payloads pass, for this session only.
        binding->announced_path_epoch = 0;
        binding->applied_path_epoch = 0;
        {
            std::lock_guard lock(app.direct_state_mutex);
            app.recovery = std::make_shared<qor::direct::retry223::Recovery>(
                qor::direct::retry223::Recovery::Config{}, nullptr, nullptr, nullptr);
        }
        const bool passes = app.recovery_allows_relay();
        app.session_serial = kSerial + 1;
        const bool passes_an_earlier_sessions_binding = app.recovery_allows_relay();
        app.session_serial = kSerial;
        {
            std::lock_guard lock(app.direct_state_mutex);
            app.recovery.reset();
        }
        binding->announced_path_epoch = 1;
        binding->applied_path_epoch = 1;
        if (!passes || passes_an_earlier_sessions_binding) return 3019;
    }

    binding->announced_path_epoch = 2;
    if (agrees_on(*binding, 1) || agrees_on(*binding, 2)) return 3008;
    binding->applied_path_epoch = 2;
    if (!agrees_on(*binding, 2) || agrees_on(*binding, 1)) return 3009;

    app.session_serial = kSerial + 1;
    if (app.recovery_binding_current(binding)) return 3010;
    app.session_serial = kSerial;
    app.direct_generation = kDirectGeneration + 1;
    if (app.recovery_binding_current(binding)) return 3011;
    app.direct_generation = kDirectGeneration;

    {
        qor::Json attempt{{"directRetryVersion", 1}, {"directAttempt", 1}, {"directAttemptNonce", kAttemptNonce}};
        qor::direct::retry223::Attempt parsed;
        if (!parse_direct_attempt(attempt, parsed) || parsed.number != 1) return 3012;
        attempt["directAttemptNonce"] = "short";
        if (parse_direct_attempt(attempt, parsed)) return 3013;
    }

    app.retire_recovery_binding(generation + 1);
    if (!binding->active.load()) return 3014;
    app.retire_recovery_binding(generation);
    if (binding->active.load() || app.recovery_binding_current(binding)) return 3015;

    app.reset_session_transports();
    if (app.recovery_binding_snapshot() || !nothing_direct(app) || app.route.load() != qor::direct::Path::closed) {
        return 3016;
    }

    StepRecorder recorder{*binding};
    recorder.run(binding->sessionId, 1);
    if (recorder.pending || recorder.recorded != std::vector<bool>{false, true}) return 3017;
    recorder.recorded.clear();
    recorder.run(binding->sessionId, 2);
    if (recorder.recorded != std::vector<bool>{false}) return 3018;
    return 0;
}

}  // namespace selftest
