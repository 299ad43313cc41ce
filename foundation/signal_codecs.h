// Checks of what the direct peer-to-peer path receives through the server
// relay before any of it is trusted: one ICE candidate line, the attempt tag
// of the recovery procedure, a "p2p.retry" payload, and which payloads the
// recovery's signal queue may carry. Every function is pure, never throws and
// clears its outputs first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace qor {

namespace direct::retry223 {

// One recovery attempt; valid when the number is not 0 and the nonce is 32
// characters 0-9 a-f.
struct Attempt {
    std::uint32_t number = 0;
    std::string nonce;

    bool valid() const noexcept;
    // Both valid and equal: an attempt never matches an invalid one, not even
    // another empty attempt.
    bool matches(const Attempt& other) const noexcept;

    friend bool operator==(const Attempt&, const Attempt&) = default;
};

}  // namespace direct::retry223

struct RetrySignal {
    std::string action;  // begin, ready, relay, disable, start or commit
    direct::retry223::Attempt attempt;

    friend bool operator==(const RetrySignal&, const RetrySignal&) = default;
};

// A "candidate:" line of a UDP host, server-reflexive or peer-reflexive
// candidate with a numeric address; relayed candidates and host names are
// refused, and so is any extension pair not known here.
bool is_valid_ice_candidate(std::string_view line) noexcept;

// out becomes {0, ""} unless the attempt is an integral number
// 1..4294967295 and the nonce 32 characters 0-9 a-f.
bool parse_attempt(const Json& attempt, const Json& nonce, direct::retry223::Attempt& out);

// The attempt tag of a message: "retryVersion" 1 with "attempt" and
// "attemptNonce" as parse_attempt takes them; out is cleared unless true.
bool parse_retry_attempt(const Json& message, direct::retry223::Attempt& out);

// begin, ready, relay, disable, start or commit.
bool retry_action_known(std::string_view action) noexcept;

// A "p2p.retry" payload of exactly kind, action, retryVersion (1), attempt
// and attemptNonce; out is cleared unless true.
bool parse_retry_signal(const Json& payload, RetrySignal& out);

// The check of an attempt-tagged "p2p.signal": strips the tag into attempt
// and the untagged signal into signal, and says whether both are valid. The
// signal's own validator (description and candidate rules) lives with the
// direct path, so the caller passes it in.
using TaggedSignalSplitter = bool (*)(const Json& message, direct::retry223::Attempt& attempt,
                                      Json& signal);

// Whether the recovery's signal queue may carry the payload: an
// attempt-tagged "p2p.signal" that split accepts, or a "p2p.retry" whose
// action is begin, ready, relay or disable (start and commit are the
// operator's and never queued by the host).
bool is_recovery_signal(const Json& payload, TaggedSignalSplitter split);

}  // namespace qor
