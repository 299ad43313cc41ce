#include "uac/broker_reasons.h"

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

}  // namespace qor
