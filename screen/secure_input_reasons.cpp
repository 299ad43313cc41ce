#include "screen/secure_input_reasons.h"

#include <cmath>

namespace qor {
namespace {

struct ReasonRow {
    std::string_view code;
    std::string_view label;
};

constexpr ReasonRow kReasons[] = {
    {"ok", "정상"},
    {"desktop_open_failed", "입력 화면 접근 실패"},
    {"desktop_name_failed", "입력 화면 확인 실패"},
    {"session_query_failed", "고객 세션 확인 실패"},
    {"session_inactive", "고객 Windows 세션 비활성"},
    {"session_locked", "고객 Windows 세션 잠김"},
    {"desktop_not_allowed", "지원하지 않는 보안 화면"},
    {"desktop_bind_failed", "입력 화면 연결 실패"},
    {"desktop_changed", "고객 화면 전환 중"},
    {"consent_not_foreground", "관리자 승인 창 확인 필요"},
    {"expected_desktop_mismatch", "새 원격 화면 수신 필요"},
    {"input_rejected", "Windows 입력 거절"},
    {"invalid_request", "입력 요청 형식 확인 필요"},
    {"ipc_disconnected", "보조서비스 연결 끊김"},
    {"ipc_write_failed", "보조서비스 요청 전달 실패"},
    {"ipc_read_failed", "보조서비스 응답 수신 실패"},
    {"ipc_malformed", "보조서비스 응답 형식 오류"},
    {"capture_failed", "보조서비스 화면 캡처 실패"},
    {"worker_failed", "보조서비스 처리 실패"},
    {"monitor_unavailable", "고객 모니터 확인 실패"},
};
constexpr std::string_view kWorkerFailed = "worker_failed";
constexpr std::string_view kWorkerFailedLabel = "보조서비스 처리 실패";

}  // namespace

std::string_view normalize_helper_reason(std::string_view code) noexcept {
    for (const ReasonRow& row : kReasons) {
        if (row.code == code) return row.code;
    }
    return kWorkerFailed;
}

std::string_view helper_reason_text(std::string_view code) noexcept {
    const std::string_view normal = normalize_helper_reason(code);
    for (const ReasonRow& row : kReasons) {
        if (row.code == normal) return row.label;
    }
    return kWorkerFailedLabel;
}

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
