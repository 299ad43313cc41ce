#include "host/host_app.h"

bool HostApp::binding_current(const SessionStamp& stamp) {
    std::lock_guard lock(binding_mutex);
    return binding.matches(stamp, session_serial.load());
}

std::optional<SessionSnapshot> HostApp::session_snapshot() {
    std::lock_guard lock(binding_mutex);
    const std::uint64_t generation = connection_generation.load();
    if (!session_live.load() || shutting_down.load() || !binding.bound || !connection_gate.is_current(generation)) {
        return std::nullopt;
    }
    return SessionSnapshot{binding.requestId, binding.sessionId, generation};
}

std::shared_ptr<qor::Connection> HostApp::server_connection() {
    std::lock_guard lock(connection_mutex);
    return active_connection;
}

void HostApp::clear_support_binding() {
    retire_recovery_binding(0);
    std::lock_guard lock(binding_mutex);
    binding.clear();
    session_serial.fetch_add(1);
}
