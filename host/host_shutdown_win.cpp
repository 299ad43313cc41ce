#include "foundation/connection.h"
#include "host/host_app.h"
#include "host/samepc_channel.h"

// Every operation here tolerates missing parts and may be repeated.

void HostApp::request_shutdown() {
    shutting_down = true;
    retire_recovery_binding(0);
    // A blocked broker request or connect returns at once.
    broker_client.close_for_good();
    if (samepc214_channel) samepc214_channel->stop();
    connection_gate.shut_down();
    workers_stop = true;
    worker_signal.stop();
    invalidate_udp_media();
    std::shared_ptr<qor::Connection> active, connecting;
    {
        std::lock_guard lock(connection_mutex);
        active = active_connection;
        connecting = connecting_connection;
    }
    // Both blocked connect and receive calls of the network worker return.
    if (active) active->cancel();
    if (connecting && connecting != active) connecting->cancel();
}

void HostApp::invalidate_udp_media() {
    udp_media_epoch.fetch_add(1);
    udp_ready = false;
    udp_last_activity = 0;
    std::shared_ptr<qor::UdpTransport> transport;
    {
        std::lock_guard lock(udp_mutex);
        transport = udp_transport;
    }
    if (transport) transport->request_stop();
    if (self_test && cleanup219_test && udp_retire_hook) udp_retire_hook(transport);
}

void HostApp::stop_session_workers(bool invalidate_udp) {
    workers_stop = true;
    if (invalidate_udp) invalidate_udp_media();
    broker_client.request_stop();
    perf208_enabled = false;
    worker_signal.stop();
    join_worker(screen_thread);
}

void HostApp::stop_udp_transport() {
    invalidate_udp_media();
    std::shared_ptr<qor::UdpTransport> transport;
    {
        std::lock_guard lock(udp_mutex);
        transport = std::move(udp_transport);
    }
    if (transport) transport->close();
}

void HostApp::reset_control_state() {
    std::lock_guard lock(screen_state_mutex);
    broker_client.close();
    uac_helper_connected = false;
    local_confirmation = false;
}

void HostApp::reset_session_transports() {
    clarity210_enabled = false;
    perf208_enabled = false;
    direct_generation.fetch_add(1);
    route = qor::direct::Path::closed;

    std::shared_ptr<qor::direct::Peer> peer;
    std::shared_ptr<qor::direct::retry223::Recovery> taken_recovery;
    std::shared_ptr<RecoveryBinding223> taken_binding;
    {
        std::lock_guard lock(direct_state_mutex);
        peer = std::move(direct_peer);
        taken_recovery = std::move(recovery);
        taken_binding = std::move(recovery_binding);
        direct_session_id.clear();
    }
    if (taken_binding) taken_binding->active = false;
    if (signal_queue) signal_queue->release();
    if (taken_recovery) taken_recovery->close();
    if (peer) peer->close();

    file_status = FileStatusState{};
    pending_file_messages.clear();
    file_status_reporter.release();
    file_relay_available = false;
    file_route_direct = false;
    relay_queue.release();
    file_session_id.clear();
    if (file_transfer) file_transfer->bind_session(std::string(), false);

    if (file_transfer_button) EnableWindow(file_transfer_button, FALSE);
    if (main_window) {
        // The file pump keeps running while a transfer still winds down.
        if (file_transfer && file_transfer->busy()) {
            SetTimer(main_window, 34, 20, nullptr);
        } else {
            KillTimer(main_window, 34);
        }
    }
}

void HostApp::stop_heartbeat() {
    {
        std::lock_guard lock(heartbeat_mutex);
        heartbeat.reset();
    }
    keepalive_thread.request_stop();
    watchdog_thread.request_stop();
    join_worker(keepalive_thread);
    join_worker(watchdog_thread);
}
