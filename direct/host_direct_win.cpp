#include "direct/relay_gate.h"
#include "host/host_app.h"

namespace {

constexpr std::size_t kMaxInboundDirectBytes = 1048576;
// Inbound direct messages that may wait for the UI thread at one time; the
// next one turns the session to the relay.
constexpr std::uint32_t kMaxUndeliveredDirectMessages = 64;
constexpr std::uint32_t kPlainPeerStartTimeoutMs = 6000;

bool is_inbound_direct_channel(const std::string& channel) { return channel == "control" || channel == "file"; }

}  // namespace

// The session's route and transports: the relay only, one plain direct peer
// when the server offers the direct path without a recovery attempt, or a
// recovery when the offer carries an attempt. A session whose start carries
// "directRetryVersion" without an attempt this host can follow stays on the
// relay.
void HostApp::start_direct(const qor::Json& session_started, std::uint64_t generation) {
    // Whatever an earlier session left is closed, also when it ran on the
    // relay alone (its screen options, file status and leases); its late
    // events carry the older direct generation and are dropped.
    reset_session_transports();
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
    // The network worker's monitor list may have met the route closed above
    // and was dropped; on the relay no route change follows to announce the
    // monitors and capabilities, so the screen sender sends them again.
    if (!plain_peer) monitor_list_pending = true;

    file_session_id = session_id;
    start_file_transfer(session_started, generation);
    start_file_status227(session_started, generation);
    // The transport tick: the relay overflow check and the engine's pump.
    if (main_window) SetTimer(main_window, 34, 20, nullptr);

    if (plain_peer && !session_id.empty()) start_plain_peer(session_id, generation);
    if (direct_offered && attempt_parsed && !session_id.empty()) start_recovery223(session_started, generation, attempt);
}

void HostApp::start_recovery223(const qor::Json& session_started, std::uint64_t generation,
                                const qor::direct::retry223::Attempt& attempt) {
    using qor::direct::retry223::Recovery;
    const std::shared_ptr<qor::Connection> connection = server_connection();
    if (!connection || !connection->is_open()) return;

    auto binding = std::make_shared<RecoveryBinding223>();
    binding->main_window = main_window;
    binding->posted_events = &ui_events_posted;
    binding->connection_generation = generation;
    binding->direct_generation = direct_generation.load();
    binding->session_count = session_serial.load();
    {
        std::lock_guard lock(direct_state_mutex);
        binding->sessionId = direct_session_id;
    }
    {
        std::lock_guard lock(binding_mutex);
        const std::string* request_id = session_started.get("requestId").string_ptr();
        if (!this->binding.bound || this->binding.sessionId != binding->sessionId || !request_id ||
            *request_id != this->binding.requestId || !session_live.load() || shutting_down.load() ||
            !connection_gate.is_current(generation)) {
            return;
        }
        binding->requestId = this->binding.requestId;
    }

    binding->signal_queue = signal_queue;
    const std::weak_ptr<RecoveryBinding223> weak_binding = binding;
    auto lease_send = [connection, weak_binding](const qor::Json& payload,
                                                 const qor::direct::retry223::SignalQueue::StillCurrent& still_current) {
        const std::shared_ptr<RecoveryBinding223> b = weak_binding.lock();
        if (!b) return false;
        const qor::Json envelope{{"type", "relay"}, {"channel", "control"}, {"sessionId", b->sessionId},
                                 {"payload", payload}};
        return connection->send_if(envelope, [b, still_current] {
            return b->active.load() && (!still_current || still_current());
        });
    };
    auto lease_failed = [weak_binding] {
        if (const auto b = weak_binding.lock()) b->signaling_failed = true;
    };
    if (!signal_queue ||
        !signal_queue->acquire(binding->sessionId, generation, std::move(lease_send), std::move(lease_failed))) {
        binding->active = false;
        return;
    }

    const qor::ServerEndpoint endpoint = server_endpoint();
    Recovery::Config config;
    config.offerer = true;
    config.session_token = binding->sessionId;
    config.ice_host = endpoint.host;
    config.ice_port = endpoint.port;
    config.first_attempt = attempt;

    auto signal_out = [weak_binding](const qor::Json& payload) {
        const auto b = weak_binding.lock();
        if (!b || !b->active.load()) return;
        const auto queue = b->signal_queue.lock();
        if (!queue || !qor::is_recovery_signal(payload, qor::direct::retry223::split_retry_signal) ||
            !queue->enqueue(payload)) {
            b->signaling_failed = true;
        }
    };
    auto message_in = [weak_binding](const std::string& channel, const std::string& text) {
        const auto b = weak_binding.lock();
        if (!b || !b->active.load() || !is_inbound_direct_channel(channel) || text.size() > kMaxInboundDirectBytes) {
            return;
        }
        const auto installed = b->recovery.lock();
        if (!installed) return;
        const std::uint64_t epoch = installed->path_epoch();
        // The UI thread gives the slot back when it takes the event.
        if (b->undelivered_data_events.fetch_add(1) >= kMaxUndeliveredDirectMessages) {
            give_back_event_slot(b->undelivered_data_events);
            b->backpressure = true;
            return;
        }
        post_recovery_event(b, UiEventKind::direct_data, qor::Json{{"channel", channel}, {"data", text}}, epoch);
    };
    auto path_changed = [weak_binding](qor::direct::Path path, const std::string&) {
        const auto b = weak_binding.lock();
        if (!b || !b->active.load()) return;
        const auto installed = b->recovery.lock();
        if (!installed) return;
        const std::uint64_t epoch = installed->path_epoch();
        // The announced epoch only grows; a report older than one already
        // announced is not posted.
        std::uint64_t seen = b->announced_path_epoch.load();
        while (seen < epoch && !b->announced_path_epoch.compare_exchange_weak(seen, epoch)) {
        }
        if (epoch < seen) return;
        post_recovery_event(b, UiEventKind::direct_path, qor::Json{{"path", static_cast<int>(path)}}, epoch);
    };

    std::shared_ptr<Recovery> made;
    try {
        made = std::make_shared<Recovery>(std::move(config), std::move(signal_out), std::move(message_in),
                                          std::move(path_changed));
    } catch (const std::exception&) {
        binding->active = false;
        signal_queue->release();
        return;
    }
    binding->recovery = made;
    {
        std::lock_guard lock(direct_state_mutex);
        recovery = made;
        recovery_binding = binding;
    }
    if (recovery_binding_current(binding)) {
        if (made->begin()) {
            const std::uint64_t epoch = made->path_epoch();
            binding->announced_path_epoch = epoch;
            binding->applied_path_epoch = epoch;
        } else {
            binding->active = false;
            signal_queue->release();
            made->close();
            std::lock_guard lock(direct_state_mutex);
            if (recovery == made) {
                recovery.reset();
                recovery_binding.reset();
            }
        }
        monitor_list_pending = true;
        return;
    }
    retire_recovery_binding(generation);
    made->close();
}

bool HostApp::recovery_binding_current(const std::shared_ptr<RecoveryBinding223>& b) {
    if (!b || !b->active.load() || shutting_down.load() || !session_live.load()) return false;
    if (b->direct_generation != direct_generation.load() || b->session_count != session_serial.load() ||
        !connection_gate.is_current(b->connection_generation)) {
        return false;
    }
    {
        std::lock_guard lock(direct_state_mutex);
        if (recovery_binding != b) return false;
    }
    std::lock_guard lock(binding_mutex);
    return binding.bound && binding.sessionId == b->sessionId && binding.requestId == b->requestId;
}

void HostApp::tick_recovery() {
    const std::shared_ptr<RecoveryBinding223> b = recovery_binding_snapshot();
    const std::shared_ptr<qor::direct::retry223::Recovery> installed = current_recovery();
    if (!b || !installed || !recovery_binding_current(b)) return;
    const bool signaling_failed = b->signaling_failed.exchange(false);
    const bool backpressure = b->backpressure.exchange(false);
    if (signaling_failed) {
        if (const auto queue = b->signal_queue.lock()) queue->renew();
    }
    if (signaling_failed || backpressure) installed->fall_back("direct_application_backpressure");
    installed->tick();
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
    if (!recovery_binding_current(binding)) return false;
    if (event.bound_request != binding->requestId) return false;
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
    if (!binding) return false;
    const std::uint64_t epoch = installed->path_epoch();
    const qor::direct::Path path = installed->path();
    return qor::direct::recovery_allows_relayed_payload(binding->relay_facts(session_serial.load(), path, epoch));
}
