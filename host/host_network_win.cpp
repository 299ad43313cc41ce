// The network worker: one connection cycle after the other until the host
// shuts down, each with its own generation, connection, registration and
// keepalive, torn down completely before the back-off wait.
#include <optional>

#include "foundation/connection.h"
#include "foundation/diagnostics_recorder.h"
#include "host/host_app.h"
#include "host/superseded_move.h"

namespace {

using qor::diagnostics::FailureCode;

constexpr const wchar_t* kConnecting = L"보안 서버에 연결하는 중입니다…";
constexpr const wchar_t* kConnectionLost =
    L"서버 연결이 끊어졌습니다. 자동으로 다시 연결하고 있습니다. 복구 후 상담원을 다시 선택해 주세요.";
constexpr const wchar_t* kConnectFailed = L"서버에 연결하지 못했습니다. 잠시 후 자동으로 다시 시도합니다.";
constexpr const wchar_t* kTlsUnverified =
    L"TLS 보안 연결을 확인하지 못했습니다. 보안 검증을 유지한 채 다시 시도합니다.";
constexpr const wchar_t* kCycleFailed =
    L"연결 작업을 복구하고 있습니다. 서버에 다시 연결한 뒤 상담원을 다시 선택해 주세요.";
constexpr const wchar_t* kWorkerRestart = L"연결 작업을 복구하고 있습니다. 복구 후 상담원을 다시 선택해 주세요.";
constexpr const wchar_t* kSupportEnded = L"원격지원이 종료되었습니다. 상담원 목록을 다시 준비하고 있습니다.";
constexpr const wchar_t* kStorageFailed =
    L"PC 등록 정보를 읽거나 저장하지 못했습니다. 기존 정보는 보존했습니다. 저장소를 확인한 뒤 다시 연결해 주세요.";
constexpr const wchar_t* kAlreadyConnected =
    L"이미 연결된 Host가 있습니다. 기존 Host를 종료한 뒤 다시 연결을 눌러 주세요.";
constexpr const wchar_t* kResumeWaiting =
    L"재부팅 전 연결이 정리되기를 기다립니다. 남은 승인 시간 안에서 자동 재시도합니다.";

// A resume grant's window may not span more than 15 minutes.
constexpr std::uint64_t kMaxGrantWindowSeconds = 900;
constexpr ULONGLONG kResumePollMs = 3000;

void record(qor::diagnostics::Recorder* recorder, FailureCode code, int detail) {
    if (recorder) recorder->record_failure(code, detail);
}

}  // namespace

qor::ServerEndpoint HostApp::server_endpoint() {
    qor::ServerEndpoint endpoint;
    endpoint.host = std::string(qor::built_in_server_host);
    endpoint.tls_name = endpoint.host;
    endpoint.port = qor::built_in_server_port;
    endpoint.windows_trust = true;
    return endpoint;
}

void HostApp::start_network_worker() {
    if (self_test || shutting_down.load() || network_thread.joinable()) return;
    network_thread = qor::WorkerThread([this](qor::StopToken) { network_worker(); });
}

void HostApp::network_worker() {
    // Winsock and the TLS library for the worker's whole life; both count
    // their users, so this holds whatever the window thread started too.
    std::optional<qor::NetworkRuntime> runtime;
    try {
        runtime.emplace();
    } catch (...) {
        // Every connect then fails and the cycles back off as for a lost
        // network; the report names the start-up as the cause.
        record(recorder, FailureCode::startup_failed, 0);
    }
    while (!shutting_down.load()) {
        try {
            connection_loop();
            return;
        } catch (...) {
            record(recorder, FailureCode::worker_failed, 0);
        }
        try {
            recover_network_worker();
        } catch (...) {
            record(recorder, FailureCode::worker_failed, 0);
        }
        if (shutting_down.load()) continue;
        bool again = false;
        try {
            again = wait_reconnect(false);
        } catch (...) {
            record(recorder, FailureCode::worker_failed, 0);
            for (int i = 0; i < 30 && !shutting_down.load(); ++i) Sleep(100);
            continue;
        }
        if (!again) return;
    }
}

void HostApp::connection_loop() {
    while (!shutting_down.load()) {
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(connection_gate.mutex);
            if (connection_gate.closed) return;
            ++connection_gate.generation;
            ++connection_gate.change_count;
            connection_gate.active = true;
            connection_gate.register_sent = false;
            connection_gate.registered = false;
            connection_gate.waiting_reconnect = false;
            connection_gate.early_reconnect_requested = false;
            connection_gate.condition.notify_all();
            generation = connection_gate.generation;
        }
        connection_generation.exchange(generation);

        std::shared_ptr<qor::Connection> connection;
        const wchar_t* status = kConnectionLost;
        try {
            connect_and_serve(connection, status, generation);
        } catch (...) {
            status = kCycleFailed;
            record(recorder, FailureCode::worker_failed, 0);
        }

        retire_recovery_binding(generation);
        bool support_ended_here = false;
        bool was_live = false;
        {
            std::lock_guard lock(binding_mutex);
            std::uint64_t expected = generation;
            support_ended_here = ended_support_generation.compare_exchange_strong(expected, 0);
            bool still_current = false;
            {
                std::lock_guard gate(connection_gate.mutex);
                still_current = connection_gate.is_current_locked(generation);
            }
            if (still_current) connection_gate.end_generation(generation);
            binding.clear();
            was_live = session_live.exchange(false);
            session_serial.fetch_add(1);
        }
        if (was_live && !resume_mode.load() && !shutting_down.load()) reconnected_notice = true;
        registered = false;
        if (connection) connection->cancel();
        stop_heartbeat();
        {
            std::lock_guard lock(session_control_mutex);
            stop_session_workers(true);
            stop_udp_transport();
            release_remote_keys();
            reset_control_state();
        }
        {
            std::lock_guard lock(connection_mutex);
            active_connection.reset();
            connecting_connection.reset();
        }
        connection.reset();

        if (resume_mode.load() && resume_finished.load()) {
            if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
            return;
        }
        if (shutting_down.load()) continue;
        if (credential_store_failed) {
            post_text_event(UiEventKind::session_ended, kStorageFailed, L"", 0);
            if (!wait_reconnect(true)) return;
        } else if (duplicate_host.load()) {
            post_text_event(UiEventKind::session_ended, resume_mode.load() ? kResumeWaiting : kAlreadyConnected, L"", 0);
            if (!wait_reconnect(true)) return;
            duplicate_host = false;
        } else {
            post_text_event(UiEventKind::session_ended, support_ended_here ? kSupportEnded : status, L"", 0);
            if (!wait_reconnect(false)) return;
        }
    }
}

void HostApp::connect_and_serve(std::shared_ptr<qor::Connection>& connection, const wchar_t*& status,
                                std::uint64_t generation) {
    post_text_event(UiEventKind::reconnect_state, L"", L"", 0);
    post_text_event(UiEventKind::status, kConnecting, L"", 0);
    connection = std::make_shared<qor::Connection>();
    {
        std::lock_guard lock(connection_mutex);
        if (shutting_down.load()) return;
        connecting_connection = connection;
    }
    std::string error;
    if (!connection->connect(server_endpoint(), error)) {
        record(recorder, FailureCode::connect_failed, static_cast<int>(connection->last_connect_error()));
        status = kConnectFailed;
        return;
    }
    if (shutting_down.load() || !connection_gate.is_current(generation)) return;
    if (!connection->is_verified()) {
        status = kTlsUnverified;
        return;
    }
    {
        std::lock_guard lock(connection_mutex);
        if (shutting_down.load()) return;
        if (connecting_connection == connection) connecting_connection.reset();
        active_connection = connection;
    }

    if (send_host_register(connection, generation)) {
        start_heartbeat(connection, generation);
        while (!shutting_down.load()) {
            if (!connection_gate.accepts(generation) || !connection->is_open()) break;
            qor::Json message;
            std::string receive_error;
            if (!connection->receive(message, receive_error)) break;
            // A relayed cursor move that a newer one, already received,
            // supersedes is not applied: a flood of moves then costs the
            // newest one each time the worker catches up, and the pongs
            // behind it are read in time. The broker's part is set only at a
            // session's start, on this thread; cleared meanwhile, the
            // broker's stricter rule still holds for this desktop.
            const qor::host::MoveInjection injection =
                uac_helper_connected.load() ? qor::host::MoveInjection::broker : qor::host::MoveInjection::local;
            const bool received = qor::host::handle_unless_superseded(
                std::move(message), injection, [&] { return connection->line_waiting(); },
                [&](qor::Json& next) { return connection->receive(next, receive_error); },
                [&](const qor::Json& line) { on_server_message(line, connection, generation); });
            if (!received) break;
        }
    }
    if (!shutting_down.load() && ended_support_generation.load() != generation) {
        const qor::Connection::ReceiveStatus receive_status = connection->last_receive_status();
        if (receive_status != qor::Connection::ReceiveStatus::tls_closed) {
            record(recorder, FailureCode::receive_failed, static_cast<int>(receive_status));
        }
    }
}

void HostApp::recover_network_worker() {
    if (session_live.exchange(false) && !resume_mode.load() && !shutting_down.load()) reconnected_notice = true;
    registered = false;
    workers_stop = true;
    if (const std::shared_ptr<qor::Connection> connection = server_connection()) connection->cancel();
    clear_support_binding();
    connection_gate.end_generation(connection_generation.load());
    stop_heartbeat();
    {
        std::lock_guard lock(session_control_mutex);
        stop_session_workers(true);
        reset_control_state();
        stop_udp_transport();
        release_remote_keys();
    }
    record(recorder, FailureCode::worker_failed, 0);
    post_text_event(UiEventKind::session_ended, kWorkerRestart, L"", 0);
}

bool HostApp::wait_reconnect(bool wait_for_user) {
    if (resume_mode.load()) {
        if (resume_finished.load()) return false;
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            if (shutting_down.load() || GetTickCount64() - start >= kResumePollMs) return !shutting_down.load();
            const std::uint64_t now = unix_seconds_now();
            bool window_open = false;
            {
                std::lock_guard lock(reboot_mutex);
                window_open = resume_grant && resume_mode.load() && !resume_finished.load() &&
                              resume_grant->notBefore <= now && now < resume_grant->notAfter &&
                              resume_grant->notAfter - resume_grant->notBefore <= kMaxGrantWindowSeconds;
            }
            if (!window_open) {
                if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
                return false;
            }
            Sleep(50);
        }
    }

    ReconnectClock& clock = *reconnect_clock;
    const ReconnectWait wait = connection_gate.arm_reconnect_wait(clock.now_ns(), wait_for_user);
    post_text_event(UiEventKind::reconnect_state, L"", L"", 0);
    const bool waited = connection_gate.wait_reconnect_deadline(wait, clock);
    post_text_event(UiEventKind::reconnect_state, L"", L"", 0);
    return waited && !shutting_down.load();
}
