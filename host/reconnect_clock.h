// The clock of the network worker's reconnect waits. Production code waits on
// the steady clock; tests hand the worker a clock of their own so that the
// back-off schedule can be followed without waiting it out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

class ReconnectClock {
public:
    virtual ~ReconnectClock() = default;
    // Nanoseconds on this clock's own time line.
    virtual std::int64_t now_ns() = 0;
    // One wait on condition with lock held: until deadline_ns on this clock,
    // or without limit when there is none. May return early; the caller
    // re-checks its state.
    virtual void wait(std::condition_variable_any& condition, std::unique_lock<std::mutex>& lock,
                      std::optional<std::int64_t> deadline_ns) = 0;
};

// The steady clock of the process; shared, stateless.
ReconnectClock& steady_reconnect_clock();
