// The record that the keepalive and watchdog threads of one registered
// connection cycle share: the dispatcher stamps it on every "pong", the
// watchdog reads the stamp, and stop() ends both threads' waits at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qor::host::wan {

// A ping every 15 s keeps idle NAT and proxy paths open; a server that has
// not answered for three of them (45 s) is taken as gone. The watchdog looks
// four times a second, so it cancels within 45.00-45.25 s of the last pong.
inline constexpr std::uint64_t keepalive_interval_ms = 15000;
inline constexpr std::uint64_t watchdog_tick_ms = 250;
inline constexpr std::uint64_t pong_timeout_ms = 45000;

class Heartbeat {
public:
    Heartbeat(std::uint64_t generation_in, std::uint64_t now_ms) : generation(generation_in), last_activity(now_ms) {}
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // Never cleared once set; callable from any thread.
    void stop();

    const std::uint64_t generation;
    std::atomic<std::uint64_t> last_activity;  // tick milliseconds of the last accepted pong
    std::atomic<bool> stopped{false};
    std::mutex mutex;  // guards stopped for the waits
    std::condition_variable_any condition;
};

// The watchdog's verdict at now_ms for a pong stamp: a clock that went back
// is not taken as silence.
bool pong_overdue(std::uint64_t now_ms, std::uint64_t last_activity_ms) noexcept;

}  // namespace qor::host::wan
