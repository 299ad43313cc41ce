// One UDP transport per support session, tied to that session and to the
// server connection it was started for; a late callback of an older one
// finds its binding stale and does nothing.
#include <stdexcept>

#include "foundation/connection.h"
#include "foundation/diagnostics_recorder.h"
#include "host/host_app.h"

std::optional<UdpBinding> HostApp::udp_binding() {
    const std::shared_ptr<qor::Connection> connection = server_connection();
    std::lock_guard lock(binding_mutex);
    const std::uint64_t generation = connection_generation.load();
    if (shutting_down.load() || !session_live.load() || !binding.bound || !connection_gate.is_current(generation)) {
        return std::nullopt;
    }
    return UdpBinding{connection,          generation,        session_serial.load(), udp_media_epoch.load(),
                      binding.requestId, binding.sessionId};
}

bool HostApp::is_udp_binding_current(const UdpBinding& snapshot) {
    if (server_connection() != snapshot.connection) return false;
    std::lock_guard lock(binding_mutex);
    return !shutting_down.load() && session_live.load() && binding.bound &&
           connection_gate.is_current(snapshot.generation) && connection_generation.load() == snapshot.generation &&
           session_serial.load() == snapshot.session_serial && udp_media_epoch.load() == snapshot.udp_epoch &&
           binding.requestId == snapshot.requestId && binding.sessionId == snapshot.sessionId;
}

bool HostApp::install_udp_transport(const std::shared_ptr<qor::UdpTransport>& transport, const UdpBinding& snapshot) {
    if (!transport || !is_udp_binding_current(snapshot)) return false;
    std::lock_guard lock(udp_mutex);
    if (udp_transport || shutting_down.load() || !session_live.load() ||
        session_serial.load() != snapshot.session_serial || udp_media_epoch.load() != snapshot.udp_epoch ||
        connection_generation.load() != snapshot.generation) {
        return false;
    }
    udp_transport = transport;
    return true;
}

std::shared_ptr<qor::UdpTransport> HostApp::installed_udp_transport() {
    std::lock_guard lock(udp_mutex);
    return udp_transport;
}

bool HostApp::send_udp_ready(const UdpBinding& snapshot) {
    if (!is_udp_binding_current(snapshot)) return false;
    if (self_test && cleanup219_test) return udp_ready_hook && udp_ready_hook(snapshot.sessionId);
    if (snapshot.connection) {
        // Always on the server relay, whatever the session route.
        snapshot.connection->send(qor::Json{{"type", "relay"},
                                            {"channel", "control"},
                                            {"sessionId", snapshot.sessionId},
                                            {"payload", qor::Json{{"kind", "udp.ready"}}}});
    }
    return true;
}

void HostApp::start_udp(const qor::Json& session_started) {
    try {
        stop_udp_transport();
        const std::optional<UdpBinding> snapshot = udp_binding();
        if (!snapshot || !snapshot->connection) return;
        const std::string key = session_started.get("udpKey").string_or("");
        const std::string token = session_started.get("udpToken").string_or("");
        const qor::ServerEndpoint endpoint = server_endpoint();
        auto transport = std::make_shared<qor::UdpTransport>(endpoint.host, endpoint.port, 1, token, key, nullptr,
                                                             [this, snapshot] { send_udp_ready(*snapshot); });
        std::string error;
        if (!transport->start(error, [this, snapshot] { return !is_udp_binding_current(*snapshot); })) {
            if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::udp_failed, 0);
            return;
        }
        if (!install_udp_transport(transport, *snapshot)) transport->request_stop();
    } catch (...) {
        if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::udp_failed, 0);
    }
}
