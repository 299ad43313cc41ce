// Feature members of the control channel that carry chat, the operator's
// close of support and the customer's end-support prompt, plus the check of
// "session.started" that decides whether a session may use file control.
// Parsers never throw: anything that is not exactly the expected shape gives
// an empty result. Builders do not check their inputs unless stated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace qor {

namespace chat211 {

// Operation numbers as carried in Message::operation; the wire names are
// "hello", "ready", "text" and "ack".
inline constexpr std::uint32_t op_hello = 0;
inline constexpr std::uint32_t op_ready = 1;
inline constexpr std::uint32_t op_text = 2;
inline constexpr std::uint32_t op_ack = 3;

struct Message {
    std::uint32_t operation = op_hello;
    std::string requestId;
    std::string sessionId;
    std::string id;
    std::string text;  // UTF-8; empty for everything but op_text

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace chat211

struct SupportClose211 {
    std::string requestId;
    std::string sessionId;
    std::string nonce;

    friend bool operator==(const SupportClose211&, const SupportClose211&) = default;
};

struct EndDecision209 {
    std::string decision;  // "continue" or "end", kept as received
    std::string promptId;
    std::string requestId;
    std::string sessionId;
    std::string captureToken;

    friend bool operator==(const EndDecision209&, const EndDecision209&) = default;
};

bool is_valid_chat211_message(const chat211::Message& message) noexcept;

// operator_side picks the payload kind: true is what the operator sends
// ("screen.options"), false what the host sends ("screen.options.applied").
// Gives the null value for a message that fails is_valid_chat211_message.
Json build_chat211_payload(const chat211::Message& message, bool operator_side);
std::optional<chat211::Message> parse_chat211_payload(const Json& payload, bool operator_side);

// The operator's side of the close; the host only parses it.
Json build_support_close211(std::string requestId, std::string sessionId, std::string nonce);
std::optional<SupportClose211> parse_support_close211(const Json& payload);

// The arguments are copied unchanged; the host sends the phases "open" and
// "closed".
Json build_end_confirmation209(std::string_view phase, std::string_view promptId,
                               std::string_view requestId, std::string_view sessionId);
std::optional<EndDecision209> parse_end_decision209(const Json& payload);

// A "session.started" of a new session (not one resumed after a restart)
// that speaks file control version 1.
bool is_fresh_session_started(const Json& message) noexcept;

}  // namespace qor
