#include "host/host_app.h"

// No direct path is started in this build: every session runs on the server
// relay from its start, and files follow that route.
void HostApp::start_direct(const qor::Json& session_started, std::uint64_t) {
    route = qor::direct::Path::relay;
    file_session_id = session_started.get("sessionId").string_or("");
    file_relay_available = false;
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
