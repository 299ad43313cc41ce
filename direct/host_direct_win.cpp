#include "host/host_app.h"

// No direct path is started in this build: every session runs on the server
// relay from its start, and files follow that route.
void HostApp::start_direct(const qor::Json& session_started, std::uint64_t generation) {
    route = qor::direct::Path::relay;
    file_session_id = session_started.get("sessionId").string_or("");
    start_file_transfer(session_started, generation);
    start_file_status227(session_started, generation);
    // The transport tick: the relay overflow check and the engine's pump.
    if (main_window) SetTimer(main_window, 34, 20, nullptr);
}

void HostApp::retire_recovery_binding(std::uint64_t generation) {
    std::shared_ptr<RecoveryBinding223> binding;
    {
        std::lock_guard lock(direct_state_mutex);
        binding = recovery_binding;
    }
    if (!binding || (generation != 0 && generation != binding->connection_generation)) return;
    binding->active = false;
    if (auto queue = binding->signal_queue.lock()) queue->release();
}

void HostApp::report_path(qor::direct::Path path, bool remote_origin) {
    if (remote_origin) return;
    const qor::Json report{{"kind", "p2p.path"},
                           {"path", path == qor::direct::Path::direct        ? "direct"
                                    : path == qor::direct::Path::negotiating ? "negotiating"
                                                                             : "relay"}};
    if (self_test) {
        if (path_report_hook) path_report_hook(report);
        return;
    }
    send_control(report);
}

std::shared_ptr<RecoveryBinding223> HostApp::recovery_binding_snapshot() {
    std::lock_guard lock(direct_state_mutex);
    return recovery_binding;
}

bool HostApp::recovery_event_current(const UiEvent& event, const std::shared_ptr<RecoveryBinding223>& binding) {
    if (!binding) return false;
    if (event.recovery_binding && event.recovery_binding != binding) return false;
    const std::string* bound = event.payload.get("boundSession").string_ptr();
    return event.generation == binding->connection_generation && event.session_serial == binding->session_count &&
           bound && *bound == binding->sessionId;
}

bool HostApp::recovery_allows_relay() {
    std::shared_ptr<qor::direct::retry223::Recovery> installed;
    std::shared_ptr<RecoveryBinding223> binding;
    {
        std::lock_guard lock(direct_state_mutex);
        installed = recovery;
        binding = recovery_binding;
    }
    if (!installed) return true;
    if (!binding || !binding->active.load()) return false;
    const std::uint64_t epoch = installed->path_epoch();
    return epoch != 0 && epoch == binding->begin_path_epoch.load() && epoch == binding->reported_path_epoch.load() &&
           binding->session_count == session_serial.load() && installed->path() == qor::direct::Path::relay;
}
