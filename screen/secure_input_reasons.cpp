#include "screen/secure_input_reasons.h"

#include <cmath>

namespace qor {

std::optional<std::uint32_t> parse_helper_input_result(const Json& reply, bool binding_current) noexcept {
    if (!binding_current || !reply.is_object()) return std::nullopt;
    const Json& ok = reply.get("ok");
    if (!ok.is_bool() || ok.bool_or(true)) return std::nullopt;
    const std::string* reason = reply.get("reason").string_ptr();
    if (!reason || *reason != "input_rejected") return std::nullopt;
    const Json& error = reply.get("win32Error");
    if (!error.is_number()) return std::nullopt;
    const double value = error.number_or(0.0);
    if (!(value >= 1.0 && value <= 4294967295.0) || std::trunc(value) != value) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

HelperRefusal describe_helper_refusal(const Json& reply) {
    HelperRefusal out;
    out.reason = std::string(normalize_helper_reason(reply.get("reason").string_or("")));
    const Json& error = reply.get("win32Error");
    const double value = error.is_number() ? error.number_or(0.0) : 0.0;
    out.error = value >= 0.0 && value <= 4294967295.0 ? static_cast<std::uint32_t>(std::trunc(value)) : 0;
    out.key = out.reason + ":" + std::to_string(out.error);
    out.text = std::string(helper_reason_text(out.reason)) + " [" + out.key + "]";
    return out;
}

bool HelperFailureMemo::should_report(const std::string& key, std::uint64_t now_ms) {
    std::lock_guard lock(mutex_);
    if (key == last_helper_failure && now_ms - last_helper_failure_tick < kHelperReportRepeatMs &&
        now_ms >= last_helper_failure_tick) {
        return false;
    }
    last_helper_failure = key;
    last_helper_failure_tick = now_ms;
    return true;
}

}  // namespace qor
