// The recovery's messages with the operator's program: the attempt-tagged
// "p2p.signal", the five-member "p2p.retry", the operator's plain relay
// report, and which failures a new attempt may cure. Pure; never throws
// except make_retry_message and tag_signal on allocation failure.
#pragma once

#include <string_view>

#include "foundation/json.h"
#include "foundation/signal_codecs.h"

namespace qor::direct::retry223 {

// A tagged "p2p.signal" of six or seven members: the attempt out of its tag
// and the untagged signal, which must pass the signal checks. Both outputs
// are cleared unless true.
bool split_retry_signal(const Json& message, Attempt& attempt, Json& signal);

// The signal of a local peer with the attempt's tag; null when the attempt is
// not valid or the signal fails its checks.
Json tag_signal(const Json& signal, const Attempt& attempt);

// {"kind": "p2p.retry", "action", "retryVersion": 1, "attempt",
// "attemptNonce"}; null for an unknown action or an invalid attempt.
Json make_retry_message(std::string_view action, const Attempt& attempt);

// Exactly {"kind": "p2p.path", "path": "relay"}: an operator's program that
// reports the relay this way does not take part in the recovery.
bool is_path_relay_report(const Json& message) noexcept;

// A failure after which a later attempt may succeed; any other reason ends
// the recovery for the rest of the session.
bool recoverable_reason(std::string_view reason) noexcept;

// The wait before the operator is asked for the attempt after this one.
std::uint64_t retry_backoff_ms(std::uint32_t attempt_number) noexcept;

}  // namespace qor::direct::retry223
