#include "uac/broker_protocol.h"

#include <cmath>

#include "foundation/json_checks.h"
#include "uac/broker_reasons.h"

namespace qor::uac {
namespace {

bool is_string(const Json& value, std::string_view text) {
    const std::string* s = value.string_ptr();
    return s && *s == text;
}

bool is_expected_desktop(const Json& value) { return is_string(value, "normal") || is_string(value, "uac"); }

bool is_monitor_index(const Json& value) { return is_int_between(value, 0, 15); }

bool is_pointer_position(const Json& value) { return is_int_between(value, -65535, 65535); }

bool is_valid_capture(const Json& request) {
    if (!has_only_keys(request, {"type", "monitorIndex", "width", "height", "quality", "rdpPointer"})) return false;
    if (!is_monitor_index(request.get("monitorIndex"))) return false;
    if (!is_int_between(request.get("width"), 320, 3840) || !is_int_between(request.get("height"), 200, 2160)) {
        return false;
    }
    const Json& quality = request.get("quality");
    if (!quality.is_number()) return false;
    const double q = quality.number_or(0.0);
    if (!std::isfinite(q) || q < 0.35 || q > 1.0) return false;
    return !request.contains("rdpPointer") || request.get("rdpPointer").is_bool();
}

bool is_valid_payload(const Json& payload, const Json& request) {
    const std::string* kind = payload.get("kind").string_ptr();
    if (!kind) return false;
    const bool has_desktop = request.contains("expectedDesktop");
    const Json& desktop = request.get("expectedDesktop");
    if (has_desktop && !is_expected_desktop(desktop)) return false;
    if (*kind == "keys.release") return has_only_keys(payload, {"kind"});
    if (*kind == "key.shortcut") {
        if (!has_only_keys(payload, {"kind", "vk"}) || !is_string(desktop, "normal")) return false;
        if (!request.contains("expectedBounds")) return false;
        return is_int_between(payload.get("vk"), 67, 67) || is_int_between(payload.get("vk"), 86, 86);
    }
    if (!has_desktop) return false;
    if (*kind == "key.down" || *kind == "key.up") {
        return has_only_keys(payload, {"kind", "vk", "scan", "extended"}) &&
               is_int_between(payload.get("vk"), 1, 255) && is_int_between(payload.get("scan"), 0, 511) &&
               payload.get("extended").is_bool();
    }
    if (*kind == "mouse.move" || *kind == "mouse.down" || *kind == "mouse.up") {
        if (!has_only_keys(payload, {"kind", "x", "y", "button"})) return false;
        if (!is_pointer_position(payload.get("x")) || !is_pointer_position(payload.get("y"))) return false;
        const bool button_required = *kind != "mouse.move";
        if (!payload.contains("button")) return !button_required;
        return is_mouse_button_name(payload.get("button"));
    }
    if (*kind == "mouse.wheel") {
        return has_only_keys(payload, {"kind", "delta"}) && is_int_between(payload.get("delta"), -12000, 12000);
    }
    return false;
}

bool is_valid_input(const Json& request) {
    if (!has_only_keys(request, {"type", "monitorIndex", "payload", "expectedDesktop", "expectedBounds"})) {
        return false;
    }
    if (!is_monitor_index(request.get("monitorIndex"))) return false;
    if (request.contains("expectedBounds") && !is_valid_rect(request.get("expectedBounds"))) return false;
    const Json& payload = request.get("payload");
    return payload.is_object() && is_valid_payload(payload, request);
}

bool is_secure_attention_id(const Json& value) {
    const std::string* id = value.string_ptr();
    if (!id || id->size() != 32) return false;
    for (const char c : *id) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

bool is_valid_secure_attention(const Json& request) {
    const std::string* operation = request.get("operation").string_ptr();
    if (!operation || !is_secure_attention_id(request.get("id"))) return false;
    if (*operation == "status") return has_exactly_keys(request, {"type", "operation", "id"});
    if (*operation == "send") {
        return has_exactly_keys(request,
                                {"type", "operation", "id", "monitorIndex", "expectedDesktop", "expectedBounds"}) &&
               is_monitor_index(request.get("monitorIndex")) && is_string(request.get("expectedDesktop"), "normal") &&
               is_valid_rect(request.get("expectedBounds"));
    }
    return false;
}

}  // namespace

std::wstring broker_pipe_name_for(std::wstring_view portable_run_id) {
    if (portable_run_id.empty()) return std::wstring(kInstalledBrokerPipeName);
    return std::wstring(kPortableBrokerPipePrefix) + std::wstring(portable_run_id);
}

std::array<std::uint8_t, 4> encode_frame_length(std::uint32_t length) noexcept {
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

std::uint32_t decode_frame_length(const std::array<std::uint8_t, 4>& bytes) noexcept {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool set_failure(Failure* slot, std::string_view reason, std::uint32_t win32_error) {
    if (slot) {
        slot->reason = std::string(normalize_helper_reason(reason));
        slot->win32_error = win32_error;
    }
    return false;
}

Json make_failure_response(std::string message, std::string_view reason, std::uint32_t win32_error) {
    return Json{{"desktop", "blocked"},
                {"handled", false},
                {"message", Json(std::move(message))},
                {"ok", false},
                {"reason", normalize_helper_reason(reason)},
                {"win32Error", static_cast<unsigned long long>(win32_error)}};
}

Json make_failure_response(std::string message, const Failure& failure) {
    return make_failure_response(std::move(message), failure.reason, failure.win32_error);
}

bool is_mouse_button_name(const Json& value) noexcept {
    return is_string(value, "left") || is_string(value, "right") || is_string(value, "middle");
}

bool validate_request(const Json& request) noexcept {
    if (!request.is_object()) return false;
    const std::string* type = request.get("type").string_ptr();
    if (!type) return false;
    if (*type == "capture") return is_valid_capture(request);
    if (*type == "input") return is_valid_input(request);
    if (*type == "secure.attention230") return is_valid_secure_attention(request);
    return false;
}

Json broker_greeting() { return Json{{"desktop", "normal"}, {"ok", true}, {"type", "connected"}}; }

bool is_broker_greeting(const Json& reply) noexcept {
    return reply.is_object() && reply.get("ok").is_bool() && reply.get("ok").bool_or(false) &&
           is_string(reply.get("type"), "connected");
}

bool normalize_broker_reply(Json& reply) {
    if (!reply.is_object() || !reply.get("ok").is_bool()) return false;
    const Json& desktop = reply.get("desktop");
    if (!is_string(desktop, "normal") && !is_string(desktop, "uac") && !is_string(desktop, "blocked")) return false;
    const bool ok = reply.get("ok").bool_or(false);
    const std::string* reason = reply.get("reason").string_ptr();
    const std::string_view code =
        reason && !reason->empty() ? normalize_helper_reason(*reason) : std::string_view(ok ? "ok" : "worker_failed");
    const Json& error = reply.get("win32Error");
    const double error_value = is_uint_at_most(error, 0xFFFFFFFFu) ? error.number_or(0.0) : 0.0;
    reply["reason"] = Json(code);
    reply["win32Error"] = Json(static_cast<unsigned long long>(error_value));
    return true;
}

std::uint32_t next_envelope_id(std::uint32_t current) noexcept {
    return current < 0x7FFFFFFEu ? current + 1 : 1;
}

}  // namespace qor::uac
