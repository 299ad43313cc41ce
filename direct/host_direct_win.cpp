#include "host/host_app.h"

namespace {

constexpr std::size_t kMaxInboundDirectBytes = 1048576;
// Inbound direct messages that may wait for the UI thread at one time; the
// next one turns the session to the relay.
constexpr std::uint32_t kMaxUndeliveredDirectMessages = 64;
constexpr std::uint32_t kPlainPeerStartTimeoutMs = 6000;

bool is_inbound_direct_channel(const std::string& channel) { return channel == "control" || channel == "file"; }

}  // namespace

// The session's route and transports: the relay only, or one plain direct
// peer when the server offers the direct path without a recovery attempt.
// A session whose start carries "directRetryVersion" without an attempt
// this host can follow stays on the relay.
void HostApp::start_direct(const qor::Json& session_started, std::uint64_t generation) {
    // What an earlier session left is closed; its late events carry the
    // older direct generation and are dropped.
    if (current_peer() || current_recovery()) {
        reset_session_transports();
    } else {
        direct_generation.fetch_add(1);
    }
    const std::string session_id = session_started.get("sessionId").string_or("");
    {
        std::lock_guard lock(direct_state_mutex);
        direct_session_id = session_id;
    }
    qor::direct::retry223::Attempt attempt;
    const bool attempt_parsed = parse_direct_attempt(session_started, attempt);
    const bool direct_offered = session_started.get("directTransport").bool_or(false);
    const bool plain_peer = direct_offered && !attempt_parsed && !session_started.contains("directRetryVersion");
    route = plain_peer ? qor::direct::Path::negotiating : qor::direct::Path::relay;

    file_session_id = session_id;
    start_file_transfer(session_started, generation);
    start_file_status227(session_started, generation);
    // The transport tick: the relay overflow check and the engine's pump.
    if (main_window) SetTimer(main_window, 34, 20, nullptr);

    if (plain_peer && !session_id.empty()) start_plain_peer(session_id, generation);
}

void HostApp::start_plain_peer(const std::string& session_id, std::uint64_t generation) {
    const qor::ServerEndpoint endpoint = server_endpoint();
    qor::direct::Peer::Config config;
    config.offerer = true;
    config.session_token = session_id;
    config.ice_host = endpoint.host;
    config.ice_port = endpoint.port;
    config.start_timeout_ms = kPlainPeerStartTimeoutMs;

    const std::uint64_t peer_generation = direct_generation.load();
    const std::uint64_t serial = session_serial.load();
    auto post_path = [this, peer_generation, generation, session_id](qor::direct::Path path) {
        post_bound_event(UiEventKind::direct_path, qor::Json{{"path", static_cast<int>(path)}}, peer_generation,
                         generation, session_id, 0);
    };
    auto signal_out = [this, peer_generation, serial, generation, session_id](const qor::Json& payload) {
        if (direct_generation.load() != peer_generation || session_serial.load() != serial ||
            !connection_gate.is_current(generation) || !session_live.load()) {
            return;
        }
        const std::shared_ptr<qor::Connection> connection = server_connection();
        if (!connection || !connection->is_open()) return;
        connection->send(qor::Json{{"type", "relay"}, {"channel", "control"}, {"sessionId", session_id},
                                   {"payload", payload}});
    };
    auto message_in = [this, peer_generation, generation, session_id, post_path](const std::string& channel,
                                                                                 const std::string& text) {
        if (direct_generation.load() != peer_generation || !session_live.load() ||
            text.size() > kMaxInboundDirectBytes || !is_inbound_direct_channel(channel)) {
            return;
        }
        // The UI thread gives the slot back when it takes the event.
        if (queued_direct_data_events.fetch_add(1) >= kMaxUndeliveredDirectMessages) {
            give_back_event_slot(queued_direct_data_events);
            post_path(qor::direct::Path::relay);
            return;
        }
        if (!post_bound_event(UiEventKind::direct_data, qor::Json{{"channel", channel}, {"data", text}},
                              peer_generation, generation, session_id, 0)) {
            give_back_event_slot(queued_direct_data_events);
        }
    };
    auto path_changed = [post_path](qor::direct::Path path, const std::string&) { post_path(path); };

    std::shared_ptr<qor::direct::Peer> peer;
    try {
        peer = std::make_shared<qor::direct::Peer>(std::move(config), std::move(signal_out), std::move(message_in),
                                                   std::move(path_changed));
    } catch (const std::exception&) {
        // A peer that cannot be made leaves the session on the relay.
        post_path(qor::direct::Path::relay);
        return;
    }
    {
        std::lock_guard lock(direct_state_mutex);
        direct_peer = peer;
        direct_session_id = session_id;
    }
    if (!peer->start()) post_path(qor::direct::Path::relay);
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
