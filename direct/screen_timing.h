// Millisecond times of the direct path. A difference is taken only when the
// later time is not smaller: a clock that went backwards counts as a limit
// that has passed.
#pragma once

#include <chrono>
#include <cstdint>

namespace qor::direct {

inline std::uint64_t steady_clock_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() /
        1000000);
}

// True when limit ms or more have passed from then to now, or the clock went
// backwards.
constexpr bool has_passed(std::uint64_t now, std::uint64_t then, std::uint64_t limit) {
    return now < then || now - then >= limit;
}

}  // namespace qor::direct
