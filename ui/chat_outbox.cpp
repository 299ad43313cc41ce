/*
 * Decides whether a JSON envelope may enter the send queue, narrowing from its exact key set
 * through the fixed fields and session characters to the parsed payload; BasicOutbox::post asks it
 * before taking the queue's mutex.
 */
#include "ui/chat_outbox.h"

#include <algorithm>
#include <string>

#include "foundation/json_checks.h"
#include "foundation/session_codecs.h"

namespace qor::chat211 {

bool check_chat_envelope(const Json& envelope) {
    if (!has_exactly_keys(envelope, {"type", "channel", "sessionId", "payload"})) return false;
    const std::string* type = envelope.get("type").string_ptr();
    const std::string* channel = envelope.get("channel").string_ptr();
    const std::string* session = envelope.get("sessionId").string_ptr();
    if (!type || *type != "relay" || !channel || *channel != "control" || !session) return false;
    if (session->empty() || session->size() > 128) return false;
    const bool session_chars = std::all_of(session->begin(), session->end(), [](char c) {
        return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
               (c >= 'a' && c <= 'z');
    });
    if (!session_chars) return false;
    const Json& payload = envelope.get("payload");
    const std::string* kind = payload.get("kind").string_ptr();
    // Only a kind of exactly "screen.options.applied" selects the host form; a missing or
    // non-string kind is parsed as the operator's, so the parser decides on it.
    const bool operator_side = !(kind && *kind == "screen.options.applied");
    const std::optional<Message> message = parse_chat211_payload(payload, operator_side);
    if (!message || message->sessionId != *session) return false;
    return envelope.dump().size() <= max_envelope_bytes;
}

}  // namespace qor::chat211
