// What the input gate asks of the system for each of the operator's mouse
// and key events: the monitor rectangles, whether the input desktop is the
// normal one, and whether this program runs from its protected installation.
// Looking them up costs far more than applying the event itself (under Wine
// about 0.3 ms for the first two, up to 1 ms for the installation's folders,
// against 10,000 events a second in a flood), so they are kept for a short
// while and looked up again once they are older, or once the picture moved
// on: the screen sender announces a new picture, with a new capture token
// under the same epoch, when a round finds the monitor's size or place
// changed, and a new epoch when the capture fails or starts again; an event
// for either meets fresh facts.
//
// A monitor that moves between two of the sender's rounds is thus applied
// with its old rectangle, on the picture the operator was shown, until the
// sender's next round announces the new picture or the facts are
// kInputFactsMaxAgeMs old, whichever comes first: no longer than one round
// (33 to 200 ms) while the sender captures.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "screen/control_dispatch_host.h"

namespace qor {

// How long kept facts answer for the system: ten lookups a second for a
// picture, whatever the rate of events. At ten frames a second or fewer this
// age, not the sender's next round, ends the window of a moved monitor.
inline constexpr std::int64_t kInputFactsMaxAgeMs = 100;

struct InputDesktopFacts {
    std::vector<ScreenRect> monitors;  // index order, primary first
    bool input_desktop_default = false;
};

class KeptInputFacts {
public:
    // The facts for an event on the picture of capture epoch `epoch` and
    // token `capture_token`: the kept ones while they are younger than
    // kInputFactsMaxAgeMs and were taken for that picture, else looked up
    // again (and kept). The caller holds the screen-state mutex.
    const InputDesktopFacts& current(ControlPlatform& platform, std::uint64_t epoch, std::string_view capture_token);

    // ControlPlatform::is_expected_host_image, kept as long. Any thread.
    bool expected_host_image(ControlPlatform& platform);

private:
    static bool fresh(std::int64_t taken_ms, std::int64_t now_ms) noexcept {
        return now_ms >= taken_ms && now_ms - kInputFactsMaxAgeMs < taken_ms;
    }

    // Under the screen-state mutex.
    InputDesktopFacts facts_;
    bool kept_ = false;
    std::int64_t taken_ms_ = 0;
    std::uint64_t epoch_ = 0;
    std::string token_;

    // The answer is stored before its time, which is read first.
    std::atomic<bool> expected_image_{false};
    std::atomic<std::int64_t> image_taken_ms_{std::numeric_limits<std::int64_t>::min()};
};

}  // namespace qor
