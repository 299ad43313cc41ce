// The two keys that make work current: the connection generation, numbered
// by the ConnectionGate, and the support binding with its session serial,
// which travels in every SessionStamp. Nothing here starts threads or sends
// messages; callers drop their work when a check fails.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class ReconnectClock;

namespace qor::host::reboot {
struct RebootIds;
struct Snapshot;
}  // namespace qor::host::reboot

// Travels with every session-bound payload and event to prove it is current.
struct SessionStamp {
    std::string requestId;
    std::string sessionId;
    std::uint64_t session_serial = 0;

    friend bool operator==(const SessionStamp&, const SessionStamp&) = default;
};

// The customer's request and the operator's session as the server named
// them. Guarded by HostApp::binding_mutex.
struct SessionBinding {
    std::string operatorId;
    std::string requestId;
    std::string sessionId;
    bool bound = false;
    bool customer_request = false;

    bool begin_request(std::string operator_id, bool customer) noexcept;
    bool bind_request(std::string operator_id, std::string request_id) noexcept;
    bool bind_session(std::string operator_id, std::string request_id, std::string session_id) noexcept;
    bool confirm_session(const std::string& session_id, const std::string& request_id) noexcept;
    bool has_request(const std::string& request_id) const noexcept;
    bool clear_if(const std::string& request_id, const std::string& session_id) noexcept;
    bool matches(const SessionStamp& stamp, std::uint64_t session_serial) const noexcept;
    // The customer's own bound session is the one the reboot snapshot and
    // the reboot request name.
    bool matches_snapshot(const qor::host::reboot::Snapshot& snapshot,
                          const qor::host::reboot::RebootIds& ids) const;
    void clear() noexcept;
};

struct SessionSnapshot {
    std::string requestId;
    std::string sessionId;
    std::uint64_t generation = 0;
};

struct RequestState {
    std::uint64_t registration_generation = 0;
    std::uint64_t session_serial = 0;
    std::uint64_t operator_list_version = 0;
    bool can_request = false;

    friend bool operator==(const RequestState&, const RequestState&) = default;
};

// The copy of the gate's wait fields taken when a reconnect wait was armed;
// a wait whose serial is no longer the gate's has been replaced or ended.
struct ReconnectWait {
    std::uint64_t wait_serial = 0;
    std::int64_t early_reconnect_at = 0;  // clock nanoseconds
    std::int64_t reconnect_deadline = 0;  // clock nanoseconds
    bool wait_for_user = false;
};

// Back-off between failed connection cycles, by attempt index: 3, 6, 12, 24
// and then 30 s for good, so a server that stays away is asked about twice a
// minute. An index past the table reads as its last entry.
std::int64_t reconnect_delay_ns(std::uint32_t attempt_index) noexcept;
// The user's reconnect command never ends a wait earlier than this after it
// began, so a busy button cannot hammer the server.
inline constexpr std::int64_t early_reconnect_floor_ns = 3'000'000'000;

// Numbers the connection cycles and records whether the current one
// registered. Every field is guarded by `mutex`; "current" means not closed,
// active, and a non-zero generation equal to `generation`.
class ConnectionGate {
public:
    std::mutex mutex;
    std::condition_variable_any condition;
    std::uint64_t generation = 0;
    std::uint64_t change_count = 0;
    std::uint64_t wait_serial = 0;
    std::int64_t early_reconnect_at = 0;   // steady-clock nanoseconds
    std::int64_t reconnect_deadline = 0;   // steady-clock nanoseconds
    std::uint32_t attempt_index = 0;
    bool closed = false;
    bool active = false;
    bool register_sent = false;
    bool registered = false;
    bool waiting_reconnect = false;
    bool early_reconnect_requested = false;
    bool wait_for_user = false;

    std::uint64_t begin_generation();
    bool is_current(std::uint64_t g);
    bool accepts(std::uint64_t g);
    bool reset_registration(std::uint64_t g);
    bool record_register_sent(std::uint64_t g, bool sent);
    bool mark_registered(std::uint64_t g);
    void end_generation(std::uint64_t g);
    void shut_down();
    bool bind_request(std::uint64_t g, SessionBinding& binding, std::string operator_id, std::string request_id);
    bool bind_session(std::uint64_t g, SessionBinding& binding, std::string operator_id, std::string request_id,
                      std::string session_id);
    bool is_waiting_reconnect();
    void request_early_reconnect();
    bool reset_registration_and_binding(std::uint64_t g, SessionBinding& binding);

    // Arms a new reconnect wait that began at now_ns: a new wait serial, the
    // early-reconnect floor, the back-off delay of the attempt index (which
    // advances for a timed wait only). Closed gate: an empty copy, which fails
    // at once.
    ReconnectWait arm_reconnect_wait(std::int64_t now_ns, bool for_user);
    // True when the wait ended by its deadline or by the user's early
    // reconnect; false when the gate closed or the wait was replaced or
    // cleared meanwhile.
    bool wait_reconnect_deadline(const ReconnectWait& wait, ReconnectClock& clock);

    // The same tests for a caller that already holds `mutex`.
    bool is_current_locked(std::uint64_t g) const noexcept;
    bool accepts_locked(std::uint64_t g) const noexcept;
};
