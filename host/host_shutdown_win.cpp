#include "foundation/connection.h"
#include "host/heartbeat.h"
#include "host/host_app.h"
#include "host/samepc_channel.h"

// Every operation here tolerates missing parts and may be repeated.

void HostApp::cancel_support() {
    retire_recovery_binding(0);
    std::string request_id;
    bool was_live = false;
    {
        std::lock_guard lock(binding_mutex);
        request_id = binding.requestId;
        binding.clear();
        session_serial.fetch_add(1);
        was_live = session_live.exchange(false);
        registered = false;
        std::lock_guard registration(registration_mutex);
        // Ends the receive loop; the cycle's teardown and a new
        // registration follow.
        connection_gate.end_generation(registration_generation);
    }
    refresh_status_texts();

    // This runs on the window thread; the network worker may hold the mutex
    // while it connects to the broker (up to 12.5 s). Stopping the broker
    // client first ends that connect at once, as ending the session's
    // workers below would anyway.
    broker_client.request_stop();
    std::lock_guard control(session_control_mutex);
    stop_session_workers(true);
    release_remote_keys();
    reset_control_state();
    stop_udp_transport();
    const std::shared_ptr<qor::Connection> connection = server_connection();
    if (connection && connection->is_verified()) {
        if (was_live) connection->send(qor::Json{{"type", "session.end"}, {"reason", "customer_cancelled"}});
        if (!request_id.empty()) connection->send(qor::Json{{"type", "host.cancel"}, {"requestId", request_id}});
        connection->close();
    }
    post_text_event(UiEventKind::request_ended, L"지원 요청을 취소했습니다.", L"", 0);
}

void HostApp::request_shutdown() {
    shutting_down = true;
    retire_recovery_binding(0);
    // A blocked broker request or connect returns at once.
    broker_client.shut_down();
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
    std::lock_guard lock(screen_state_mutex);
    reset_screen_stream();
    clear_screen_options_scope();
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
    // A refusal of the broker belongs to the session it happened in.
    input_restricted = false;
    reset_screen_capture();
    local_confirmation = false;
}

void HostApp::reset_session_transports() {
    {
        std::lock_guard lock(screen_state_mutex);
        reset_screen_stream();
    }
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
    if (file_status_reporter) file_status_reporter->release();
    file_relay_available = false;
    file_route_direct = false;
    file_folder_allowed = false;
    if (relay_queue) relay_queue->release();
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
    std::shared_ptr<qor::host::wan::Heartbeat> beat;
    {
        std::lock_guard lock(heartbeat_mutex);
        beat = std::move(heartbeat);
    }
    if (beat) beat->stop();
    keepalive_thread.request_stop();
    watchdog_thread.request_stop();
    join_worker(keepalive_thread);
    join_worker(watchdog_thread);
}

// The server orders this host to exit: the main window's close handling
// then runs the shut-down.
void HostApp::on_host_exit_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                   std::uint64_t generation) {
    shutting_down = true;
    connection_gate.shut_down();
    session_serial.fetch_add(1);
    session_live = false;
    clear_support_binding();
    if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
    connection->close();
}
