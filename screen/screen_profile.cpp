#include "screen/screen_profile.h"

#include <algorithm>
#include <limits>

namespace qor {

namespace {

// Degrade table: the frame rate is divided by this at each level.
constexpr int kRateDivisor[4] = {1, 2, 3, 4};
constexpr std::uint64_t kEvalEveryMs = 100;
constexpr std::uint64_t kRaiseGapMs = 500;
constexpr std::uint64_t kLowerAfterFastMs = 2500;
constexpr std::uint64_t kLowerGapMs = 1500;
// Acknowledgement round trips above these read as a slow link.
constexpr std::uint32_t kSlowRttDirectMs = 220;
constexpr std::uint32_t kSlowRttRelayMs = 350;
constexpr std::uint64_t kRttFreshMs = 5000;

float base_quality(int quality_mode) noexcept {
    if (quality_mode == 2) return 0.96f;
    if (quality_mode == 0) return 0.7f;
    return 0.9f;
}

}  // namespace

int clamp_int(int value, int low, int high) noexcept { return std::min(std::max(value, low), high); }

ScreenProfile make_screen_profile(int quality_mode, int frame_rate, bool congested) noexcept {
    ScreenProfile p;
    if (quality_mode == 0) {
        p.max_width = 1280;
        p.max_height = 720;
        p.jpeg_quality = 0.6f;
        p.lossless_refresh = false;
    } else {
        p.max_width = 1920;
        p.max_height = 1080;
        p.jpeg_quality = quality_mode == 2 ? 0.95f : 0.86f;
        p.lossless_refresh = true;
    }
    p.frame_rate = clamp_int(frame_rate, 5, 20);
    if (congested) {
        p.max_width = std::min(p.max_width, 1280);
        p.max_height = std::min(p.max_height, 720);
        p.jpeg_quality = std::min(p.jpeg_quality, 0.7f);
        p.lossless_refresh = false;
        p.frame_rate = std::min(p.frame_rate, 8);
    }
    return p;
}

std::uint64_t frame_interval_ms(int frame_rate, bool after_failure) noexcept {
    if (after_failure) return 800;
    return 1000 / static_cast<std::uint64_t>(clamp_int(frame_rate, 5, 20));
}

void CongestionLatch::update(bool route_direct, bool peer_busy, std::uint64_t now_ms) noexcept {
    if (route_direct && peer_busy) {
        congested = true;
        congested_until = now_ms > std::numeric_limits<std::uint64_t>::max() - kHoldMs
                              ? std::numeric_limits<std::uint64_t>::max()
                              : now_ms + kHoldMs;
    } else if (route_direct) {
        if (now_ms >= congested_until) congested = false;
    } else {
        congested = false;
        congested_until = 0;
    }
}

void update_degrade(DegradeState& s, const DegradeInputs& in) noexcept {
    const std::uint64_t now = in.now_ms;
    if (s.active && now < s.last_eval) s = DegradeState{};
    if (s.active && now - s.last_eval < kEvalEveryMs) return;
    const int rate = clamp_int(in.frame_rate, 5, 30);
    const std::uint64_t slow_work = std::max<std::uint64_t>(80, 2 * (1000 / static_cast<std::uint64_t>(rate)));
    const bool slow = in.busy_now || in.rtt_ms > (in.route_direct ? kSlowRttDirectMs : kSlowRttRelayMs) ||
                      in.work_ms > slow_work;
    s.active = true;
    s.last_eval = now;
    if (slow) {
        s.fast_run = false;
        s.fast_since = 0;
        s.slow_count = std::min<std::uint32_t>(s.slow_count + 1, 3);
        if ((in.busy_now || s.slow_count >= 2) && (s.level == 0 || now - s.last_change >= kRaiseGapMs)) {
            s.level = std::min<std::uint32_t>(s.level + 1, 3);
            s.last_change = now;
            s.slow_count = 0;
        }
        return;
    }
    s.slow_count = 0;
    if (!s.fast_run) {
        s.fast_run = true;
        s.fast_since = now;
    }
    if (s.level > 0 && now - s.fast_since >= kLowerAfterFastMs && now - s.last_change >= kLowerGapMs) {
        s.level -= 1;
        s.last_change = now;
        s.fast_since = now;
    }
}

DegradedValues degraded_values(const DegradeState& state, int quality_mode, int frame_rate) noexcept {
    const std::uint32_t level = std::min<std::uint32_t>(state.level, 3);
    const int rate = clamp_int(frame_rate, 5, 30);
    const float base = base_quality(quality_mode);
    DegradedValues v;
    v.frame_rate = std::max(5, rate / kRateDivisor[level]);
    v.quality = std::max(base - 0.06f * static_cast<float>(level), std::min(base, 0.62f));
    return v;
}

std::uint64_t round_interval_ms(bool clarity_path, int failure_count, int clarity_frame_rate,
                                const ScreenProfile& profile) noexcept {
    if (failure_count > 0) return 800;
    if (clarity_path) return 1000 / static_cast<std::uint64_t>(clamp_int(clarity_frame_rate, 5, 30));
    return frame_interval_ms(profile.frame_rate, false);
}

std::uint32_t recent_rtt_ms(bool measured, std::uint32_t rtt_ms, std::uint64_t measured_at_ms,
                            std::uint64_t now_ms) noexcept {
    if (!measured || measured_at_ms > now_ms || now_ms - measured_at_ms > kRttFreshMs) return 0;
    return rtt_ms;
}

}  // namespace qor
