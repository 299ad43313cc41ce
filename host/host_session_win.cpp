#include "foundation/connection.h"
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

RequestState HostApp::request_state() {
    const std::shared_ptr<qor::Connection> connection = server_connection();
    std::lock_guard lock(binding_mutex);
    return request_state_locked(connection);
}

RequestState HostApp::request_state_locked(const std::shared_ptr<qor::Connection>& connection) {
    std::lock_guard lock(registration_mutex);
    RequestState state;
    state.registration_generation = registration_generation;
    state.session_serial = session_serial.load();
    state.operator_list_version = operator_list_version;
    const bool can_send = (self_test && send_hook) || (connection && connection->is_verified() && connection->is_open());
    state.can_request = registered.load() && !shutting_down.load() && binding.operatorId.empty() &&
                        !session_live.load() && !resume_mode.load() && connection_gate.accepts(registration_generation) &&
                        can_send;
    return state;
}

bool HostApp::is_stamp_current(const EndPromptSnapshot& stamp, bool outside_reboot) {
    if (!session_live.load() || !binding.bound || shutting_down.load()) return false;
    if (outside_reboot && ending_for_reboot.load()) return false;
    return stamp.requestId == binding.requestId && stamp.sessionId == binding.sessionId &&
           stamp.session_serial == session_serial.load() && stamp.generation == connection_generation.load();
}

std::shared_ptr<qor::direct::retry223::Recovery> HostApp::current_recovery() {
    std::lock_guard lock(direct_state_mutex);
    return recovery;
}

std::shared_ptr<qor::direct::Peer> HostApp::current_peer() {
    std::shared_ptr<qor::direct::Peer> peer;
    std::shared_ptr<qor::direct::retry223::Recovery> installed;
    std::shared_ptr<RecoveryBinding223> binding_copy;
    {
        std::lock_guard lock(direct_state_mutex);
        peer = direct_peer;
        installed = recovery;
        binding_copy = recovery_binding;
    }
    if (!installed) return peer;
    if (!binding_copy || !binding_copy->active.load()) return {};
    const std::uint64_t epoch = installed->path_epoch();
    if (!binding_copy->epochs_at(epoch) || binding_copy->session_count != session_serial.load()) {
        return {};
    }
    return installed->connected_peer();
}

std::uint64_t unix_seconds_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(now.dwLowDateTime) | static_cast<std::uint64_t>(now.dwHighDateTime) << 32;
    return ticks / 10000000ull - 11644473600ull;
}
