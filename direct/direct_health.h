// The health of a direct path: a ping every 2000 ms in four slots, echoes
// that refresh it, a time-out after 8000 ms without one, and a window that
// bounds how many p2p.wan messages the other side may send. Guarded by the
// peer's state mutex; times are steady milliseconds.
#pragma once

#include <array>
#include <cstdint>

namespace qor::direct {

class DirectHealth {
public:
    static constexpr std::uint64_t ping_interval_ms = 2000;
    static constexpr std::uint64_t timeout_ms = 8000;
    static constexpr std::size_t ping_slots = 4;
    // More p2p.wan messages than this within one window are an attack or a
    // broken peer: the other side pings every 2000 ms and acks each frame.
    static constexpr std::uint32_t rate_limit = 128;
    static constexpr std::uint64_t rate_window_ms = 1000;

    struct Step {
        bool timed_out = false;
        std::uint64_t ping = 0;  // sequence of a ping to send, 0 for none
    };

    // The peer became direct.
    void start(std::uint64_t now);
    void stop() { active_ = false; }
    // stalled: the screen stall limit was reached; no ping is scheduled then.
    Step step(std::uint64_t now, bool stalled);
    // An echo of sequence; true when it matched an outstanding ping.
    bool accept_echo(std::uint64_t sequence, std::uint64_t now);
    // Counts one p2p.wan message; false once the window holds too many.
    bool count_message(std::uint64_t now);

    bool timed_out(std::uint64_t now) const;
    bool healthy(std::uint64_t now) const;
    bool active() const { return active_; }
    bool echo_seen() const { return echo_seen_; }

private:
    struct Slot {
        std::uint64_t sequence = 0;
        std::uint64_t sent = 0;
    };
    std::array<Slot, ping_slots> slots_{};
    std::uint64_t connect_time_ = 0;
    std::uint64_t last_echo_ = 0;
    std::uint64_t last_ping_ = 0;
    std::uint64_t next_sequence_ = 1;
    bool active_ = false;
    bool echo_seen_ = false;
    std::uint64_t window_start_ = 0;
    std::uint32_t window_count_ = 0;
    bool window_started_ = false;
};

}  // namespace qor::direct
