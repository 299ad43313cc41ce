#include "portable/poll_schedule.h"

namespace {

constexpr std::uint64_t window_ms = 30000;  // the pipe's whole life
constexpr std::uint64_t interval_ms = 500;
constexpr std::uint32_t max_attempts = 64;

}  // namespace

PollSchedule::Step PollSchedule::step(std::uint64_t now) noexcept {
    if (!started_) {
        started_ = true;
        first_use_ = next_ = now;
    }
    if (now < first_use_ || now - first_use_ >= window_ms || attempts_ >= max_attempts) return give_up;
    if (now < next_) return not_yet;
    next_ = now + interval_ms;
    ++attempts_;
    return go;
}
