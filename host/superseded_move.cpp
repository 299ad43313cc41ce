#include "host/superseded_move.h"

#include <string_view>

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

// Nothing but the move itself rides on the payload: a feature member (a
// chat text, a close, ...) would be lost with it.
bool only_a_move(const Json& payload) noexcept {
    for (const auto& [key, value] : payload.as_object()) {
        if (key != "kind" && key != "x" && key != "y" && key != "expectedDesktop" && key != "captureToken") return false;
    }
    return true;
}

}  // namespace

bool is_bare_relayed_move(const Json& message) noexcept {
    return is_relayed_move(message) && only_a_move(message.get("payload"));
}

bool move_superseded_by(const Json& older, const Json& newer) noexcept {
    if (!is_bare_relayed_move(older) || !is_relayed_move(newer)) return false;
    const Json& a = older.get("payload");
    const Json& b = newer.get("payload");
    return same_string(older.get("sessionId"), newer.get("sessionId")) &&
           same_string(a.get("captureToken"), b.get("captureToken")) &&
           same_string(a.get("expectedDesktop"), b.get("expectedDesktop"));
}

}  // namespace qor::host
