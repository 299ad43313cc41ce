// How each screen-sender round adapts to the operator's options and to the
// link: the round's profile, the congestion latch of the direct screen
// channel, the four degrade levels of clarity210 and the frame interval.
// Pure: the loop feeds in tick counts and flags.
#pragma once

#include <cstdint>

namespace qor {

struct ScreenProfile {
    int max_width = 1920;
    int max_height = 1080;
    float jpeg_quality = 0.86f;
    bool lossless_refresh = true;
    int frame_rate = 10;  // 5..20
};

int clamp_int(int value, int low, int high) noexcept;

// quality_mode 0..2 (anything else reads as 1); frame_rate as the operator
// set it.
ScreenProfile make_screen_profile(int quality_mode, int frame_rate, bool congested) noexcept;

// 800 after a failure, else 1000 / clamp(frame_rate, 5, 20).
std::uint64_t frame_interval_ms(int frame_rate, bool after_failure) noexcept;

// Holds the congestion of the direct screen channel for 5 s after it was
// last seen busy; any other route clears it.
struct CongestionLatch {
    static constexpr std::uint64_t kHoldMs = 5000;
    bool congested = false;
    std::uint64_t congested_until = 0;

    void update(bool route_direct, bool peer_busy, std::uint64_t now_ms) noexcept;
};

// Zeroed as one record whenever the clarity210 planner starts afresh.
struct DegradeState {
    std::uint32_t level = 0;       // 0..3
    std::uint32_t slow_count = 0;  // 0..3
    std::uint64_t last_eval = 0;
    std::uint64_t last_change = 0;
    std::uint64_t fast_since = 0;
    bool active = false;
    bool fast_run = false;
};

struct DegradeInputs {
    std::uint64_t now_ms = 0;
    bool route_direct = false;
    bool busy_now = false;  // direct route, a peer, and its screen channel busy
    std::uint32_t rtt_ms = 0;  // 0 when no recent sample
    std::uint64_t work_ms = 0;  // the last round's work time
    int frame_rate = 10;        // HostApp::frame_rate
};

// Evaluates at most every 100 ms: slow rounds raise the level (at once when
// the channel is busy, else after two slow evaluations; 500 ms apart), and
// 2.5 s of fast rounds lower it again (1.5 s after the last change).
void update_degrade(DegradeState& state, const DegradeInputs& in) noexcept;

// The clarity210 frame rate and quality of a round at the state's level.
struct DegradedValues {
    int frame_rate = 10;
    float quality = 0.9f;
};
DegradedValues degraded_values(const DegradeState& state, int quality_mode, int frame_rate) noexcept;

// The round's interval, chosen before the capture.
std::uint64_t round_interval_ms(bool clarity_path, int failure_count, int clarity_frame_rate,
                                const ScreenProfile& profile) noexcept;

// A round-trip sample counts for the degrade control while it is at most
// 5 s old.
std::uint32_t recent_rtt_ms(bool measured, std::uint32_t rtt_ms, std::uint64_t measured_at_ms,
                            std::uint64_t now_ms) noexcept;

}  // namespace qor
