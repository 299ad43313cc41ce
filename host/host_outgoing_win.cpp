// Every screen frame and control payload the host sends during a session
// leaves here: over the direct peer, inside a relay envelope on the server
// connection, or, for plain JPEG frames, as UDP datagrams. No lock of this
// file is held while bytes are sent.
#include <chrono>

#include "foundation/connection.h"
#include "foundation/json_checks.h"
#include "foundation/session_codecs.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "host/server_messages.h"
#include "host/status_record.h"
#include "screen/monitors_win.h"

namespace {

// Frames stay on UDP only while the operator acknowledged one this recently.
constexpr std::int64_t kUdpAckWindowMs = 4000;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stores how long a screen send took, also when it throws.
class SendTimer {
public:
    explicit SendTimer(std::atomic<std::int64_t>& out) : out_(out), start_(std::chrono::steady_clock::now()) {}
    ~SendTimer() {
        out_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count() /
               1000000;
    }
    SendTimer(const SendTimer&) = delete;
    SendTimer& operator=(const SendTimer&) = delete;

private:
    std::atomic<std::int64_t>& out_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void HostApp::send_control(const qor::Json& payload) {
    const std::string kind = payload.get("kind").string_or("");
    if (kind == "p2p.signal" || kind == "p2p.path") {
        // Signalling always takes the server relay, whatever the route.
        std::string session_id;
        {
            std::lock_guard lock(binding_mutex);
            if (binding.bound) session_id = binding.sessionId;
        }
        const std::shared_ptr<qor::Connection> connection = server_connection();
        if (connection && !session_id.empty() && session_live.load() && !shutting_down.load()) {
            connection->send(build_relay_envelope("control", payload, session_id));
        }
        return;
    }
    send_media("control", payload);
}

bool HostApp::send_media(std::string_view channel, const qor::Json& payload) {
    if (check_media_payload(channel, payload) == MediaCheck::bad_channel) return false;
    if (!session_live.load() || shutting_down.load()) return false;
    if (check_media_payload(channel, payload) != MediaCheck::pass) return false;
    const qor::direct::Path path = route.load();

    const std::shared_ptr<qor::direct::retry223::Recovery> installed = current_recovery();
    const std::shared_ptr<RecoveryBinding223> recovery_copy = recovery_binding_snapshot();
    std::uint64_t epoch = 0;
    if (installed) {
        epoch = installed->path_epoch();
        if (!recovery_copy || !recovery_copy->active.load() || !recovery_copy->epochs_at(epoch) ||
            installed->path() != path) {
            return false;
        }
    }

    // Control payloads on the relay are written by the connection itself;
    // only the size rule of the screen channel and the peer need the text.
    std::string text;
    if (channel == "screen" || path == qor::direct::Path::direct) text = payload.dump();
    if (channel == "screen" && !screen_text_fits(text.size())) return false;

    if (path == qor::direct::Path::direct) {
        const std::shared_ptr<qor::direct::Peer> peer = current_peer();
        if (!peer) return false;
        if (channel == "screen" && payload.get("encoding").string_or("") == "anchor208") {
            return peer->send_screen_anchor(text);
        }
        return peer->send(channel, text);
    }
    if (path == qor::direct::Path::relay) {
        const std::shared_ptr<qor::Connection> connection = server_connection();
        if (!connection) return false;
        text.clear();
        if (!installed) return connection->send(build_relay_envelope(channel, payload, ""));
        const qor::Json envelope = build_relay_envelope(channel, payload, recovery_copy->sessionId);
        // Evaluated under the connection's send lock: a message built for a
        // path that changed meanwhile is dropped instead of sent.
        const auto send_media_still_current = [recovery_copy, epoch] {
            return recovery_copy->active.load() && recovery_copy->epochs_at(epoch);
        };
        return connection->send_if(envelope, send_media_still_current);
    }
    // Negotiating or closed: nothing leaves but the signalling above.
    return false;
}

bool HostApp::send_screen(const qor::Json& frame) {
    SendTimer timer(last_send_ms);
    return send_media("screen", frame);
}

bool HostApp::send_screen_udp(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width, int height) {
    SendTimer timer(last_send_ms);
    return send_udp_media(jpeg, frame_id, width, height);
}

bool HostApp::send_udp_media(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width, int height) {
    const std::shared_ptr<qor::UdpTransport> transport = installed_udp_transport();
    if (self_test && cleanup219_test && udp_send_hook) return udp_send_hook(transport);
    if (!transport || !udp_ready.load()) return false;
    const std::int64_t last = static_cast<std::int64_t>(udp_last_activity.load());
    // A relay the operator never acknowledged (0) never passes.
    if (last == 0 || steady_ms() - last >= kUdpAckWindowMs) return false;
    return transport->send_frame(jpeg, frame_id, width, height);
}

void HostApp::send_monitor_list() {
    std::vector<MonitorListEntry> entries;
    for (const qor::MonitorEntry& m : qor::list_monitors()) {
        entries.push_back({qor::utf16_to_utf8(m.label), m.rect.left, m.rect.top, m.rect.right - m.rect.left,
                           m.rect.bottom - m.rect.top, m.primary});
    }
    std::int32_t selected = 0;
    {
        std::lock_guard lock(screen_state_mutex);
        selected = static_cast<std::int32_t>(selected_monitor);
    }
    qor::Json list = build_monitor_list(entries, selected);
    std::optional<qor::update231::Status> status;
    {
        std::lock_guard lock(observed_status_mutex);
        status = observed_status;
    }
    add_update_status231(list, status);
    send_control(list);
}

void HostApp::start_screen_worker() {
    stop_session_workers(false);
    std::string session_id;
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(binding_mutex);
        if (!binding.bound || !session_live.load() || shutting_down.load()) return;
        session_id = binding.sessionId;
        serial = session_serial.load();
    }
    {
        std::lock_guard lock(screen_state_mutex);
        bind_screen_options_scope(session_id, serial);
    }
    if (!broker_client.reset()) return;
    {
        std::lock_guard lock(binding_mutex);
        if (shutting_down.load() || !session_live.load() || !binding.bound || session_serial.load() != serial) {
            broker_client.request_stop();
            return;
        }
    }
    workers_stop = false;
    {
        std::lock_guard lock(worker_signal.mutex);
        worker_signal.stopped = false;
    }
    screen_thread = qor::WorkerThread([this](qor::StopToken stop) { screen_sender_thread(std::move(stop), *this); });
}

void HostApp::queue_end_confirmation209(std::string_view phase) {
    if (self_test || !end_prompt_open || !open_prompt_snapshot) return;
    if (!qor::is_lower_hex(end_prompt_id, 32)) return;
    const EndPromptSnapshot snapshot = *open_prompt_snapshot;
    {
        std::lock_guard lock(binding_mutex);
        if (!is_stamp_current(snapshot, true)) return;
    }
    std::lock_guard lock(pending_control_mutex);
    pending_control = PendingControlMessage{
        snapshot.requestId, snapshot.sessionId, snapshot.session_serial, snapshot.generation,
        qor::build_end_confirmation209(phase, end_prompt_id, snapshot.requestId, snapshot.sessionId)};
}
