#include "direct/fragment_credit.h"

#include <algorithm>

namespace qor::direct {

std::uint64_t FragmentCredit::take(std::uint64_t now) {
    constexpr std::uint64_t per_ms = 1000 * fragments_per_tick / tick_ms;
    constexpr std::uint64_t most = 1000 * most_fragments;
    if (!started_ || now < given_at_) {
        started_ = true;
        credit_ = 1000 * fragments_per_tick;
    } else {
        credit_ = std::min(most, credit_ + (now - given_at_) * per_ms);
    }
    given_at_ = now;
    return credit_ / 1000;
}

void FragmentCredit::spend() { credit_ -= std::min<std::uint64_t>(credit_, 1000); }

}  // namespace qor::direct
