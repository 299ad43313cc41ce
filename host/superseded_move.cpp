#include "host/superseded_move.h"

#include <string_view>

#include "foundation/json_checks.h"

namespace qor::host {
namespace {

bool string_equals(const Json& value, std::string_view text) noexcept {
    const std::string* s = value.string_ptr();
    return s && *s == text;
}

bool same_string(const Json& a, const Json& b) noexcept {
    const std::string* x = a.string_ptr();
    const std::string* y = b.string_ptr();
    return x && y && *x == *y;
}

bool is_relayed_move(const Json& message) noexcept {
    return string_equals(message.get("type"), "relay") && string_equals(message.get("channel"), "control") &&
           message.get("sessionId").is_string() && message.get("payload").is_object() &&
           string_equals(message.get("payload").get("kind"), "mouse.move");
}

// The relayed chat and close are taken out before the control dispatcher
// whatever the payload's kind, and a payload whose member fails its codec is
// dropped there: such a move may never be applied at all.
bool routed_elsewhere(const Json& payload) noexcept {
    return payload.contains("chat211") || payload.contains("supportClose211");
}

// What the broker takes as a move once the host has put the picture's
// members into its request.
bool broker_takes_move(const Json& payload) noexcept {
    return has_only_keys(payload, {"kind", "x", "y", "expectedDesktop", "captureToken"}) &&
           is_int_between(payload.get("x"), -65535, 65535) && is_int_between(payload.get("y"), -65535, 65535);
}

const Json& token_of(const Json& move) noexcept { return move.get("payload").get("captureToken"); }

}  // namespace

bool is_applied_as_move(const Json& message, MoveInjection injection) noexcept {
    if (!is_relayed_move(message)) return false;
    const Json& payload = message.get("payload");
    if (injection == MoveInjection::broker) return broker_takes_move(payload);
    return !routed_elsewhere(payload);
}

bool move_superseded_by(const Json& older, const Json& newer, MoveInjection injection) noexcept {
    if (!is_applied_as_move(older, injection) || !is_applied_as_move(newer, injection)) return false;
    const Json& a = older.get("payload");
    const Json& b = newer.get("payload");
    return same_string(older.get("sessionId"), newer.get("sessionId")) &&
           same_string(a.get("captureToken"), b.get("captureToken")) &&
           same_string(a.get("expectedDesktop"), b.get("expectedDesktop"));
}

bool starts_move_run(const Json& line) noexcept {
    return is_relayed_move(line) && !routed_elsewhere(line.get("payload"));
}

bool continues_move_run(const Json& first, const Json& line) noexcept {
    return starts_move_run(first) && starts_move_run(line) && same_string(first.get("sessionId"), line.get("sessionId"));
}

bool superseded_in_run(const std::vector<Json>& run, std::size_t i, MoveInjection injection) noexcept {
    if (i >= run.size() || !token_of(run[i]).is_string()) return false;
    for (std::size_t j = i + 1; j < run.size(); ++j) {
        if (same_string(token_of(run[i]), token_of(run[j]))) return move_superseded_by(run[i], run[j], injection);
    }
    return false;
}

}  // namespace qor::host
