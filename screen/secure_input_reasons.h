// How a refusal of the administrator-prompt broker (its reason table is
// uac/broker_reasons.h) becomes a report.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "uac/broker_reasons.h"

namespace qor {

// The Windows error of a broker reply that refused the input itself: only
// for a current binding, an object with "ok" false, "reason"
// "input_rejected" and an integral "win32Error" within 1..4294967295.
std::optional<std::uint32_t> parse_helper_input_result(const Json& reply, bool binding_current) noexcept;

// A refusal as reported: "reason:win32Error" and the text for the operator
// and the status line.
struct HelperRefusal {
    std::string reason;  // normalised
    std::uint32_t error = 0;
    std::string key;
    std::string text;  // UTF-8
};
HelperRefusal describe_helper_refusal(const Json& reply);

// The last reported refusal, so that a broker refusing every mouse move is
// reported at most once per key every 3000 ms. Its own mutex: inputs from the
// network worker and the UI thread report independently.
class HelperFailureMemo {
public:
    // True when this key is to be reported now (and remembers it).
    bool should_report(const std::string& key, std::uint64_t now_ms);

private:
    std::mutex mutex_;
    std::string last_helper_failure;
    std::uint64_t last_helper_failure_tick = 0;
};

inline constexpr std::uint64_t kHelperReportRepeatMs = 3000;

}  // namespace qor
