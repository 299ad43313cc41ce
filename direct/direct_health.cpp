#include "direct/direct_health.h"

#include <limits>

#include "direct/screen_timing.h"

namespace qor::direct {

void DirectHealth::start(std::uint64_t now) {
    slots_ = {};
    connect_time_ = last_ping_ = last_echo_ = now;
    next_sequence_ = 1;
    active_ = true;
    echo_seen_ = false;
}

bool DirectHealth::timed_out(std::uint64_t now) const {
    return active_ && has_passed(now, last_echo_, timeout_ms);
}

bool DirectHealth::healthy(std::uint64_t now) const {
    return active_ && echo_seen_ && !has_passed(now, last_echo_, timeout_ms);
}

DirectHealth::Step DirectHealth::step(std::uint64_t now, bool stalled) {
    Step out;
    if (timed_out(now)) {
        out.timed_out = true;
        return out;
    }
    if (stalled || !active_) return out;
    const std::uint64_t s = next_sequence_;
    if (s == 0 || s == std::numeric_limits<std::uint64_t>::max()) return out;
    if (s == 1 || has_passed(now, last_ping_, ping_interval_ms)) {
        next_sequence_ = s + 1;
        slots_[(s - 1) % ping_slots] = {s, now};
        last_ping_ = now;
        out.ping = s;
    }
    return out;
}

bool DirectHealth::accept_echo(std::uint64_t sequence, std::uint64_t now) {
    if (!active_ || sequence == 0) return false;
    Slot& slot = slots_[(sequence - 1) % ping_slots];
    if (slot.sequence != sequence || now < slot.sent || now - slot.sent >= timeout_ms) return false;
    slot = {};
    last_echo_ = now;
    echo_seen_ = true;
    return true;
}

bool DirectHealth::count_message(std::uint64_t now) {
    if (!window_started_ || has_passed(now, window_start_, rate_window_ms)) {
        window_started_ = true;
        window_start_ = now;
        window_count_ = 0;
    }
    if (window_count_ <= rate_limit) ++window_count_;
    return window_count_ <= rate_limit;
}

}  // namespace qor::direct
