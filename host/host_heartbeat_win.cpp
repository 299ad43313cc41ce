// Keepalive and pong watchdog of one registered connection cycle, and the
// server's ping and pong. Either thread ends the cycle by cancelling the
// connection, which makes the network worker's receive return.
#include <chrono>

#include "foundation/connection.h"
#include "foundation/diagnostics_recorder.h"
#include "host/heartbeat.h"
#include "host/host_app.h"

namespace {

using qor::host::wan::Heartbeat;

// True when the wait ended because the thread or the heartbeat was stopped.
// The stop callback notifies under the heartbeat's own mutex, so the stop
// cannot fall between the predicate's test and the wait.
bool wait_stopped(Heartbeat& beat, const qor::StopToken& stop, std::uint64_t ms) {
    const qor::StopCallback wake(stop, [&beat] {
        std::lock_guard lock(beat.mutex);
        beat.condition.notify_all();
    });
    std::unique_lock lock(beat.mutex);
    beat.condition.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return beat.stopped.load() || stop.stop_requested(); });
    return stop.stop_requested() || beat.stopped.load();
}

}  // namespace

void HostApp::start_heartbeat(const std::shared_ptr<qor::Connection>& connection, std::uint64_t generation) {
    auto beat = std::make_shared<Heartbeat>(generation, GetTickCount64());
    {
        std::lock_guard lock(heartbeat_mutex);
        heartbeat = beat;
    }
    watchdog_thread = qor::WorkerThread([this, beat, connection, generation](qor::StopToken stop) {
        heartbeat_watchdog(std::move(stop), beat, connection, generation);
    });
    keepalive_thread = qor::WorkerThread([this, beat, connection, generation](qor::StopToken stop) {
        keepalive_loop(std::move(stop), beat, connection, generation);
    });
}

void HostApp::keepalive_loop(qor::StopToken stop, std::shared_ptr<Heartbeat> beat,
                             std::shared_ptr<qor::Connection> connection, std::uint64_t generation) {
    try {
        for (;;) {
            if (wait_stopped(*beat, stop, qor::host::wan::keepalive_interval_ms)) return;
            if (shutting_down.load() || !connection_gate.is_current(generation) || !connection->is_open()) return;
            if (!connection->send(qor::Json{{"type", "ping"}})) break;
            bool idle = false;
            {
                std::lock_guard lock(binding_mutex);
                idle = registered.load() && !session_live.load() && binding.operatorId.empty();
            }
            if (idle && !resume_mode.load() && !connection->send(qor::Json{{"type", "host.operators.list"}})) break;
        }
    } catch (...) {
        // The cycle ends as for a lost connection; the failure stays on record.
        if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::worker_failed, 0);
    }
    connection->cancel();
    beat->stop();
}

void HostApp::heartbeat_watchdog(qor::StopToken stop, std::shared_ptr<Heartbeat> beat,
                                 std::shared_ptr<qor::Connection> connection, std::uint64_t generation) {
    try {
        for (;;) {
            if (wait_stopped(*beat, stop, qor::host::wan::watchdog_tick_ms)) return;
            if (shutting_down.load() || !connection_gate.is_current(generation)) return;
            if (connection->is_open()) {
                if (beat->generation != generation || beat->stopped.load()) continue;
                if (!qor::host::wan::pong_overdue(GetTickCount64(), beat->last_activity.load())) continue;
            }
            break;
        }
    } catch (...) {
        if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::worker_failed, 0);
    }
    connection->cancel();
    beat->stop();
}

// --- Server messages of the keepalive ---

void HostApp::on_ping_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                              std::uint64_t generation) {
    connection->send(qor::Json{{"type", "pong"}});
}

// The only activity the watchdog counts.
void HostApp::on_pong_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                              std::uint64_t generation) {
    std::shared_ptr<qor::host::wan::Heartbeat> beat;
    {
        std::lock_guard lock(heartbeat_mutex);
        beat = heartbeat;
    }
    if (beat && beat->generation == generation && !beat->stopped.load()) beat->last_activity.exchange(GetTickCount64());
}
