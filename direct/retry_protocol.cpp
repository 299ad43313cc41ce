/*
 * Converts between attempt-tagged messages and plain signals, and decides which failures merit
 * another attempt and how long to wait for it. split_retry_signal and tag_signal mirror each
 * other: both run the signal checks on the untagged form, one after taking the tag off and the
 * other before putting it on. No state is kept between calls.
 */
#include "direct/retry_protocol.h"

#include <algorithm>
#include <array>

#include "direct/signal_validation.h"

namespace qor::direct::retry223 {
namespace {

// Compared as whole strings. The size is fixed, so a new reason needs a higher count; a count
// above the number of strings would leave an empty entry that matches an empty reason.
constexpr std::array<std::string_view, 15> recoverable_reasons = {
    "direct_timeout",          "direct_connection_failed",      "direct_connection_lost",
    "direct_ice_lost",         "direct_channel_closed",         "direct_channel_failed",
    "direct_start_failed",     "direct_send_failed",            "direct_health_timeout",
    "direct_screen_stalled",   "direct_message_failed",         "signaling_unavailable",
    "direct_application_backpressure", "direct_controller_start_failed", "direct_peer_requested_relay",
};

// Must stay in step with the members tag_signal writes, or a leftover one would reach the signal
// checks in split_retry_signal.
constexpr std::array<std::string_view, 3> tag_members = {"retryVersion", "attempt", "attemptNonce"};

}  // namespace

bool split_retry_signal(const Json& message, Attempt& attempt, Json& signal) {
    // The outputs are cleared before message is read, so signal must not be the same object as
    // message.
    attempt = {};
    signal = Json{};
    if (!message.is_object()) return false;
    const std::size_t members = message.as_object().size();
    // Three tag members plus the three or four of the signal itself.
    if (members != 6 && members != 7) return false;
    Attempt tagged;
    if (!parse_retry_attempt(message, tagged)) return false;
    Json untagged = message;
    for (std::string_view key : tag_members) untagged.make_object().erase(std::string(key));
    if (!validate_p2p_signal(untagged)) return false;
    // Assigned only after both checks have passed, so a failure leaves the cleared values in
    // place.
    attempt = std::move(tagged);
    signal = std::move(untagged);
    return true;
}

Json tag_signal(const Json& signal, const Attempt& attempt) {
    if (!attempt.valid() || !validate_p2p_signal(signal)) return Json{};
    Json tagged = signal;
    tagged["retryVersion"] = Json(1);
    tagged["attempt"] = Json(attempt.number);
    tagged["attemptNonce"] = Json(attempt.nonce);
    return tagged;
}

Json make_retry_message(std::string_view action, const Attempt& attempt) {
    if (!retry_action_known(action) || !attempt.valid()) return Json{};
    return Json{{"kind", "p2p.retry"},
                {"action", Json(action)},
                {"retryVersion", 1},
                {"attempt", Json(attempt.number)},
                {"attemptNonce", Json(attempt.nonce)}};
}

// The size check makes the match exact: a third member gives false even when kind and path are
// right.
bool is_path_relay_report(const Json& message) noexcept {
    if (!message.is_object() || message.as_object().size() != 2) return false;
    const std::string* kind = message.get("kind").string_ptr();
    const std::string* path = message.get("path").string_ptr();
    return kind && *kind == "p2p.path" && path && *path == "relay";
}

bool recoverable_reason(std::string_view reason) noexcept {
    return std::find(recoverable_reasons.begin(), recoverable_reasons.end(), reason) != recoverable_reasons.end();
}

// Attempt 1 gives 5 seconds, 2 gives 15, 3 gives 30, and 4 or later stays at 60; 0 is treated like
// 1.
std::uint64_t retry_backoff_ms(std::uint32_t attempt_number) noexcept {
    if (attempt_number <= 1) return 5000;
    if (attempt_number == 2) return 15000;
    if (attempt_number == 3) return 30000;
    return 60000;
}

}  // namespace qor::direct::retry223
