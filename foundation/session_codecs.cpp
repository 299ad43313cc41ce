#include "foundation/session_codecs.h"

#include <algorithm>
#include <array>

#include "foundation/json_checks.h"
#include "foundation/utf8.h"

namespace qor {
namespace {

constexpr std::array<std::string_view, 4> chat_operation_names = {"hello", "ready", "text", "ack"};

constexpr std::size_t max_chat_bytes = 4096;
constexpr std::size_t max_chat_code_points = 1000;

std::string_view kind_for(bool operator_side) noexcept {
    return operator_side ? "screen.options" : "screen.options.applied";
}

bool is_chat_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

// The close message's ids come from the server's own id space, which allows
// any visible ASCII character.
bool is_visible_ascii_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x21 && b <= 0x7E;
    });
}

bool is_allowed_code_point(std::uint32_t cp) noexcept {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0x7F;
}

// Well-formed UTF-8 (no over-long forms, no surrogates, nothing past
// U+10FFFF) that a chat window can show: no control characters other than
// tab and line breaks.
bool is_chat_text(std::string_view text) noexcept {
    if (text.empty() || text.size() > max_chat_bytes) return false;
    std::size_t code_points = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8CodePoint point = read_utf8(text, i);
        if (point.length == 0 || !is_allowed_code_point(static_cast<std::uint32_t>(point.value))) return false;
        if (++code_points > max_chat_code_points) return false;
        i += point.length;
    }
    return true;
}

bool is_number_one(const Json& value) noexcept {
    return value.is_number() && value.number_or(0.0) == 1.0;
}

bool is_string_equal(const Json& value, std::string_view expected) noexcept {
    const std::string* text = value.string_ptr();
    return text != nullptr && *text == expected;
}

}  // namespace

bool is_valid_chat211_message(const chat211::Message& message) noexcept {
    if (!is_chat_id(message.requestId) || !is_chat_id(message.sessionId)) return false;
    if (!is_lower_hex(message.id, 32)) return false;
    if (message.operation > chat211::op_ack) return false;
    if (message.operation == chat211::op_text) return is_chat_text(message.text);
    return message.text.empty();
}

Json build_chat211_payload(const chat211::Message& message, bool operator_side) {
    if (!is_valid_chat211_message(message)) return Json();
    Json chat{
        {"version", 1},
        {"operation", chat_operation_names[message.operation]},
        {"requestId", message.requestId},
        {"sessionId", message.sessionId},
        {"id", message.id},
    };
    if (message.operation == chat211::op_text) chat["text"] = message.text;
    return Json{{"kind", kind_for(operator_side)}, {"chat211", std::move(chat)}};
}

std::optional<chat211::Message> parse_chat211_payload(const Json& payload, bool operator_side) {
    if (!has_exactly_keys(payload, {"kind", "chat211"})) return std::nullopt;
    if (!is_string_equal(payload.get("kind"), kind_for(operator_side))) return std::nullopt;

    const Json& chat = payload.get("chat211");
    if (!chat.is_object() || !is_number_one(chat.get("version"))) return std::nullopt;
    const std::string* operation = chat.get("operation").string_ptr();
    const std::string* request_id = chat.get("requestId").string_ptr();
    const std::string* session_id = chat.get("sessionId").string_ptr();
    const std::string* id = chat.get("id").string_ptr();
    if (!operation || !request_id || !session_id || !id) return std::nullopt;

    const auto name = std::find(chat_operation_names.begin(), chat_operation_names.end(), *operation);
    if (name == chat_operation_names.end()) return std::nullopt;
    const auto op = static_cast<std::uint32_t>(name - chat_operation_names.begin());

    const bool is_text = op == chat211::op_text;
    if (chat.as_object().size() != (is_text ? 6u : 5u)) return std::nullopt;
    if (chat.contains("text") != is_text) return std::nullopt;

    chat211::Message message;
    message.operation = op;
    message.requestId = *request_id;
    message.sessionId = *session_id;
    message.id = *id;
    if (is_text) {
        const std::string* text = chat.get("text").string_ptr();
        if (!text) return std::nullopt;
        message.text = *text;
    }
    if (!is_valid_chat211_message(message)) return std::nullopt;
    return message;
}

Json build_support_close211(std::string requestId, std::string sessionId, std::string nonce) {
    return Json{
        {"kind", "screen.options"},
        {"supportClose211", Json{{"version", 1},
                                 {"requestId", std::move(requestId)},
                                 {"sessionId", std::move(sessionId)},
                                 {"nonce", std::move(nonce)}}},
    };
}

std::optional<SupportClose211> parse_support_close211(const Json& payload) {
    if (!has_exactly_keys(payload, {"kind", "supportClose211"})) return std::nullopt;
    if (!is_string_equal(payload.get("kind"), "screen.options")) return std::nullopt;

    const Json& close = payload.get("supportClose211");
    if (!has_exactly_keys(close, {"version", "requestId", "sessionId", "nonce"})) return std::nullopt;
    if (!is_number_one(close.get("version"))) return std::nullopt;
    const std::string* request_id = close.get("requestId").string_ptr();
    const std::string* session_id = close.get("sessionId").string_ptr();
    const std::string* nonce = close.get("nonce").string_ptr();
    if (!request_id || !session_id || !nonce) return std::nullopt;
    if (!is_visible_ascii_id(*request_id) || !is_visible_ascii_id(*session_id)) return std::nullopt;
    if (!is_lower_hex(*nonce, 32)) return std::nullopt;
    return SupportClose211{*request_id, *session_id, *nonce};
}

Json build_end_confirmation209(std::string_view phase, std::string_view promptId,
                               std::string_view requestId, std::string_view sessionId) {
    return Json{
        {"kind", "screen.options.applied"},
        {"supportEndConfirmation209", Json{{"phase", phase},
                                           {"promptId", promptId},
                                           {"requestId", requestId},
                                           {"sessionId", sessionId}}},
    };
}

std::optional<EndDecision209> parse_end_decision209(const Json& payload) {
    if (!has_exactly_keys(payload, {"kind", "supportEndDecision209", "expectedDesktop", "captureToken"})) {
        return std::nullopt;
    }
    if (!is_string_equal(payload.get("kind"), "screen.options")) return std::nullopt;

    const Json& decision = payload.get("supportEndDecision209");
    if (!has_exactly_keys(decision, {"decision", "promptId", "requestId", "sessionId"})) return std::nullopt;
    const std::string* choice = decision.get("decision").string_ptr();
    const std::string* prompt_id = decision.get("promptId").string_ptr();
    const std::string* request_id = decision.get("requestId").string_ptr();
    const std::string* session_id = decision.get("sessionId").string_ptr();
    if (!choice || !prompt_id || !request_id || !session_id) return std::nullopt;
    if (*choice != "continue" && *choice != "end") return std::nullopt;
    if (!is_lower_hex(*prompt_id, 32)) return std::nullopt;
    if (!is_valid_id(*request_id) || !is_valid_id(*session_id)) return std::nullopt;

    if (!is_string_equal(payload.get("expectedDesktop"), "normal")) return std::nullopt;
    const std::string* token = payload.get("captureToken").string_ptr();
    if (!token || !is_lower_hex(*token, 64)) return std::nullopt;
    return EndDecision209{*choice, *prompt_id, *request_id, *session_id, *token};
}

bool is_fresh_session_started(const Json& message) noexcept {
    if (!is_string_equal(message.get("type"), "session.started")) return false;
    if (!is_number_one(message.get("fileControlVersion"))) return false;
    const std::string* session_id = message.get("sessionId").string_ptr();
    if (!session_id || !is_lower_hex(*session_id, 32)) return false;
    // A resumed session names the session it continues; absent, null, another
    // kind or the empty text all mean a fresh one.
    for (const std::string_view key : {"rebootId", "previousSessionId"}) {
        const std::string* text = message.get(key).string_ptr();
        if (text && !text->empty()) return false;
    }
    return true;
}

}  // namespace qor
