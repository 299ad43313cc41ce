#include "host/session_binding.h"

#include <array>
#include <optional>

#include "host/reconnect_clock.h"
#include "reboot/reservation.h"

namespace {

bool is_id_length(const std::string& id) noexcept { return !id.empty() && id.size() <= 128; }

}  // namespace

bool SessionBinding::begin_request(std::string operator_id, bool customer) noexcept {
    if (!operatorId.empty() || !is_id_length(operator_id)) return false;
    operatorId = std::move(operator_id);
    customer_request = customer;
    return true;
}

bool SessionBinding::bind_request(std::string operator_id, std::string request_id) noexcept {
    if (operatorId.empty() || operator_id != operatorId || !requestId.empty() || !is_id_length(request_id)) return false;
    requestId = std::move(request_id);
    return true;
}

bool SessionBinding::bind_session(std::string operator_id, std::string request_id, std::string session_id) noexcept {
    if (operator_id != operatorId || requestId.empty() || request_id != requestId || !sessionId.empty() ||
        !is_id_length(session_id)) {
        return false;
    }
    sessionId = std::move(session_id);
    return true;
}

bool SessionBinding::confirm_session(const std::string& session_id, const std::string& request_id) noexcept {
    if (bound || sessionId.empty() || session_id != sessionId || request_id != requestId) return false;
    bound = true;
    return true;
}

bool SessionBinding::has_request(const std::string& request_id) const noexcept {
    return !requestId.empty() && requestId == request_id;
}

bool SessionBinding::clear_if(const std::string& request_id, const std::string& session_id) noexcept {
    if (!has_request(request_id) || (!sessionId.empty() && sessionId != session_id)) return false;
    clear();
    return true;
}

bool SessionBinding::matches(const SessionStamp& stamp, std::uint64_t session_serial) const noexcept {
    return bound && !stamp.requestId.empty() && !stamp.sessionId.empty() && stamp.session_serial == session_serial &&
           !requestId.empty() && requestId == stamp.requestId && sessionId == stamp.sessionId;
}

bool SessionBinding::matches_snapshot(const qor::host::reboot::Snapshot& snapshot,
                                      const qor::host::reboot::RebootIds& ids) const {
    return bound && customer_request && snapshot.sessionSerial != 0 && snapshot.requestId == requestId &&
           snapshot.sessionId == sessionId && snapshot.operatorId == operatorId && snapshot.valid_for(ids);
}

void SessionBinding::clear() noexcept {
    operatorId.clear();
    requestId.clear();
    sessionId.clear();
    bound = false;
    customer_request = false;
}

bool ConnectionGate::is_current_locked(std::uint64_t g) const noexcept {
    return !closed && active && g != 0 && g == generation;
}

bool ConnectionGate::accepts_locked(std::uint64_t g) const noexcept { return is_current_locked(g) && register_sent; }

std::uint64_t ConnectionGate::begin_generation() {
    std::lock_guard lock(mutex);
    if (closed) return 0;
    ++generation;
    ++change_count;
    active = true;
    register_sent = false;
    registered = false;
    waiting_reconnect = false;
    early_reconnect_requested = false;
    condition.notify_all();
    return generation;
}

bool ConnectionGate::is_current(std::uint64_t g) {
    std::lock_guard lock(mutex);
    return is_current_locked(g);
}

bool ConnectionGate::accepts(std::uint64_t g) {
    std::lock_guard lock(mutex);
    return accepts_locked(g);
}

bool ConnectionGate::reset_registration(std::uint64_t g) {
    std::lock_guard lock(mutex);
    if (!is_current_locked(g)) return false;
    ++change_count;
    register_sent = false;
    registered = false;
    condition.notify_all();
    return true;
}

bool ConnectionGate::record_register_sent(std::uint64_t g, bool sent) {
    std::lock_guard lock(mutex);
    if (!is_current_locked(g)) return false;
    register_sent = sent;
    if (!sent) {
        ++change_count;
        registered = false;
        active = false;
        condition.notify_all();
    }
    return sent;
}

bool ConnectionGate::mark_registered(std::uint64_t g) {
    std::lock_guard lock(mutex);
    if (!accepts_locked(g)) return false;
    registered = true;
    attempt_index = 0;
    waiting_reconnect = false;
    early_reconnect_requested = false;
    condition.notify_all();
    return true;
}

void ConnectionGate::end_generation(std::uint64_t g) {
    std::lock_guard lock(mutex);
    if (g != generation) return;
    ++change_count;
    register_sent = false;
    registered = false;
    active = false;
    condition.notify_all();
}

void ConnectionGate::shut_down() {
    std::lock_guard lock(mutex);
    closed = true;
    active = false;
    register_sent = false;
    registered = false;
    waiting_reconnect = false;
    early_reconnect_requested = false;
    ++change_count;
    condition.notify_all();
}

bool ConnectionGate::bind_request(std::uint64_t g, SessionBinding& binding, std::string operator_id,
                                  std::string request_id) {
    std::lock_guard lock(mutex);
    if (!accepts_locked(g)) return false;
    return binding.bind_request(std::move(operator_id), std::move(request_id));
}

bool ConnectionGate::bind_session(std::uint64_t g, SessionBinding& binding, std::string operator_id,
                                  std::string request_id, std::string session_id) {
    std::lock_guard lock(mutex);
    if (!accepts_locked(g)) return false;
    return binding.bind_session(std::move(operator_id), std::move(request_id), std::move(session_id));
}

bool ConnectionGate::is_waiting_reconnect() {
    std::lock_guard lock(mutex);
    return !closed && waiting_reconnect;
}

void ConnectionGate::request_early_reconnect() {
    std::lock_guard lock(mutex);
    if (closed || !waiting_reconnect) return;
    early_reconnect_requested = true;
    condition.notify_all();
}

bool ConnectionGate::reset_registration_and_binding(std::uint64_t g, SessionBinding& binding) {
    if (!reset_registration(g)) return false;
    binding.clear();
    return true;
}

std::int64_t reconnect_delay_ns(std::uint32_t attempt_index) noexcept {
    static constexpr std::array<std::int64_t, 5> seconds{3, 6, 12, 24, 30};
    return seconds[attempt_index < seconds.size() ? attempt_index : seconds.size() - 1] * 1'000'000'000;
}

ReconnectWait ConnectionGate::arm_reconnect_wait(std::int64_t now_ns, bool for_user) {
    std::lock_guard lock(mutex);
    if (closed) return {};
    ++wait_serial;
    waiting_reconnect = true;
    early_reconnect_requested = false;
    early_reconnect_at = now_ns + early_reconnect_floor_ns;
    const std::int64_t delay = reconnect_delay_ns(attempt_index);
    if (!for_user && attempt_index < 4) ++attempt_index;
    wait_for_user = for_user;
    reconnect_deadline = now_ns + delay;
    condition.notify_all();
    return {wait_serial, early_reconnect_at, reconnect_deadline, wait_for_user};
}

bool ConnectionGate::wait_reconnect_deadline(const ReconnectWait& wait, ReconnectClock& clock) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (closed || !waiting_reconnect || wait_serial != wait.wait_serial) return false;
        const std::int64_t now = clock.now_ns();
        if (early_reconnect_requested && now >= wait.early_reconnect_at) {
            waiting_reconnect = false;
            early_reconnect_requested = false;
            return true;
        }
        if (!wait.wait_for_user && now >= wait.reconnect_deadline) {
            waiting_reconnect = false;
            early_reconnect_requested = false;
            return true;
        }
        std::optional<std::int64_t> until;
        if (early_reconnect_requested) {
            until = wait.early_reconnect_at;
        } else if (!wait.wait_for_user) {
            until = wait.reconnect_deadline;
        }
        clock.wait(condition, lock, until);
    }
}
