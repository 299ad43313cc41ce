// The screen channel's pace: four fragments (about 64 KiB) per 10 ms tick.
// A tick that comes late (a 10 ms sleep lasts 15.6 ms at Windows' default
// timer resolution) may send the fragments of the ticks it missed, up to
// four ticks' worth: at a plain four per tick a 5 MiB message (322
// fragments) would outlast its 1200 ms acknowledgement limit and could never
// arrive. Not thread-safe: the peer keeps it under its state mutex.
#pragma once

#include <cstdint>

namespace qor::direct {

class FragmentCredit {
public:
    static constexpr std::uint64_t fragments_per_tick = 4;
    static constexpr std::uint64_t tick_ms = 10;
    static constexpr std::uint64_t most_fragments = 4 * fragments_per_tick;

    // The whole fragments that may leave at now (milliseconds of a
    // monotonic clock). The first call, and a clock that went backwards,
    // give one tick's worth.
    std::uint64_t take(std::uint64_t now);
    // One fragment left.
    void spend();

private:
    // Thousandths of a fragment.
    std::uint64_t credit_ = 0;
    std::uint64_t given_at_ = 0;
    bool started_ = false;
};

}  // namespace qor::direct
