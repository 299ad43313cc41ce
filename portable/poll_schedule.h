// Pacing of the observation pipe's server: one step at most every 500 ms,
// at most 64 steps, and nothing after 30 s from the first use.
#pragma once

#include <cstdint>

class PollSchedule {
public:
    enum Step { not_yet = 0, go = 1, give_up = 2 };

    Step step(std::uint64_t now) noexcept;

private:
    bool started_ = false;
    std::uint64_t first_use_ = 0;
    std::uint64_t next_ = 0;
    std::uint32_t attempts_ = 0;
};
