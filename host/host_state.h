// HostApp members owned by the host core: readiness, process coordination,
// the route, the server link, the life flags with the connection gate, the
// session serial and the registration with the support binding.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "direct/path.h"
#include "foundation/secret_bytes.h"
#include "host/latest_event_slot.h"
#include "host/reconnect_clock.h"
#include "host/session_binding.h"
#include "host/worker_signal.h"
#include "update/update_status.h"

class SamePc214Channel;
class Exit216Mapping;
namespace qor {
class Connection;
namespace diagnostics {
class Recorder;
}
namespace portable::observation231 {
class Client;
}
namespace host::wan {
class Heartbeat;
}
}  // namespace qor

struct HostReadinessState {
    bool loop_started = false;
    bool ui_ready_reported = false;
    std::function<bool()> ui_ready_callback;
    bool updater220_test = false;
};

struct HostCoordinationState {
    SamePc214Channel* samepc214_channel = nullptr;  // not owned
    HWND__* samepc214_window = nullptr;
    std::atomic<std::uint32_t> samepc214_result{0};
    std::atomic<bool> samepc214_network_join_pumped{false};
    std::atomic<bool> samepc214_screen_join_pumped{false};
    qor::diagnostics::Recorder* recorder = nullptr;                         // not owned
    qor::portable::observation231::Client* observation_client = nullptr;  // not owned
    std::uint64_t observed_status_count = 0;
    std::mutex observed_status_mutex;  // guards observed_status
    std::optional<qor::update231::Status> observed_status;
    Exit216Mapping* exit216_section = nullptr;  // not owned
    bool exit216_closing = false;
};

// What workers post to the UI thread.
struct HostEventState {
    std::atomic<std::uint64_t> ui_events_posted{0};  // events PostMessage accepted
    LatestEventSlot state_event_slot;                 // events that only replace what the window shows
};

struct HostRouteState {
    std::atomic<qor::direct::Path> route{qor::direct::Path::relay};
    std::atomic<std::uint64_t> direct_generation{0};
    std::atomic<std::uint32_t> queued_direct_data_events{0};
    std::string file_session_id;
    // Milliseconds the last screen send took; the monitor previews wait
    // while it is high.
    std::atomic<std::int64_t> last_send_ms{0};
};

// One UDP transport's tie to exactly one session on one server connection.
struct UdpBinding {
    std::shared_ptr<qor::Connection> connection;
    std::uint64_t generation = 0;
    std::uint64_t session_serial = 0;
    std::uint64_t udp_epoch = 0;
    std::string requestId;
    std::string sessionId;
};

struct HostServerLinkState {
    std::shared_ptr<qor::Connection> active_connection;
    std::shared_ptr<qor::Connection> connecting_connection;
    std::mutex connection_mutex;  // guards both connection slots
    std::mutex heartbeat_mutex;   // guards heartbeat
    std::shared_ptr<qor::host::wan::Heartbeat> heartbeat;
    qor::WorkerThread keepalive_thread;
    qor::WorkerThread watchdog_thread;
    std::atomic<std::uint64_t> connection_generation{0};
    bool minimized_for_session = false;
    std::atomic<bool> reconnected_notice{false};
    std::atomic<bool> update_status_changed{false};
    WorkerSignal worker_signal;
    qor::WorkerThread network_thread;
    qor::WorkerThread screen_thread;
    std::atomic<bool> duplicate_host{false};
    bool credential_store_failed = false;
    std::string device_id_cache;
    std::string device_secret_cache;
    std::mutex keys_mutex;
    // The reconnect waits' clock; tests give the worker a scripted one.
    ReconnectClock* reconnect_clock = &steady_reconnect_clock();

    HostServerLinkState() = default;
    HostServerLinkState(const HostServerLinkState&) = delete;
    HostServerLinkState& operator=(const HostServerLinkState&) = delete;
    ~HostServerLinkState() { qor::wipe_string(device_secret_cache); }
};

struct HostLifeState {
    std::atomic<bool> shutting_down{false};
    std::atomic<bool> session_live{false};
    std::atomic<bool> workers_stop{true};  // no session worker runs
    std::atomic<bool> local_confirmation{false};
    ConnectionGate connection_gate;
};

struct HostSessionSerialState {
    // Advanced on every binding clear, registration, session start and end.
    std::atomic<std::uint64_t> session_serial{0};
};

struct HostRegistrationState {
    std::mutex registration_mutex;  // PC number, ticket, registration state
    std::string pc_number;
    std::string ticket;
    std::uint64_t registration_generation = 0;
    std::uint64_t ticket_serial = 0;
    std::mutex binding_mutex;  // guards binding
    SessionBinding binding;
    std::mutex session_control_mutex;  // start and stop of a session's workers
    std::atomic<bool> registered{false};
};
