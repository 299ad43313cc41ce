#include "screen/input_gate_facts.h"

namespace qor {

const InputDesktopFacts& KeptInputFacts::current(ControlPlatform& platform, std::uint64_t epoch,
                                                  std::string_view capture_token) {
    if (kept_ && epoch_ == epoch && token_ == capture_token && fresh(taken_ms_, platform.steady_ms())) return facts_;
    facts_.monitors = platform.monitors();
    facts_.input_desktop_default = platform.input_desktop_is_default();
    // Timed after the lookups, which may take long on a busy machine.
    taken_ms_ = platform.steady_ms();
    epoch_ = epoch;
    token_ = capture_token;
    kept_ = true;
    return facts_;
}

bool KeptInputFacts::expected_host_image(ControlPlatform& platform) {
    if (fresh(image_taken_ms_.load(std::memory_order_acquire), platform.steady_ms())) {
        return expected_image_.load(std::memory_order_relaxed);
    }
    const bool expected = platform.is_expected_host_image();
    expected_image_.store(expected, std::memory_order_relaxed);
    image_taken_ms_.store(platform.steady_ms(), std::memory_order_release);
    return expected;
}

}  // namespace qor
