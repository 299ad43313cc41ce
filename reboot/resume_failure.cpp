#include "reboot/resume_failure.h"

#include <array>
#include <cstdio>
#include <utility>

#include "reboot/diagnostics_record.h"

namespace qor::host::reboot {
namespace {

struct Named {
    std::string_view code;
    std::wstring_view text;
};

// The checks of the service-peer and root families, by the reason that
// follows their prefix.
constexpr Named kSecurityChecks[] = {
    {"candidate_mode", L"복귀 실행 모드 확인"},
    {"candidate_image", L"현재 Host 실행파일 결속 확인"},
    {"candidate_shape", L"포터블 보호 실행 경로 확인"},
    {"directory_open", L"보호 폴더 읽기"},
    {"file_identity_query", L"파일 정체성 조회"},
    {"file_identity_policy", L"파일 종류·재분석 지점 확인"},
    {"final_path_query", L"실제 최종 경로 조회"},
    {"final_path_policy", L"실제 경로 일치 확인"},
    {"security_query", L"보안 설명자 조회"},
    {"security_policy", L"소유자·쓰기 권한 검증"},
    {"ace_query", L"접근 제어 항목 조회"},
    {"image_open", L"보호된 Host 실행파일 읽기"},
    {"image_protection", L"실행파일 보호 검증"},
    {"process_id", L"프로세스 식별 조회"},
    {"process_alive", L"프로세스 실행 상태 조회"},
    {"process_times", L"프로세스 생성 시각 조회"},
    {"process_image", L"프로세스 실행파일 조회"},
    {"duplicate_pipe", L"복귀 통신 핸들 복제"},
    {"pipe_server_pid", L"통신 상대 프로세스 조회"},
    {"pipe_server_session", L"통신 상대 Windows 세션 조회"},
    {"process_open", L"복귀 프로세스 조회 핸들 열기"},
    {"scm_open", L"Windows 서비스 관리자 연결"},
    {"service_open", L"이번 복귀 서비스 열기"},
    {"service_config_size", L"복귀 서비스 설정 크기 조회"},
    {"service_config_read", L"복귀 서비스 설정 읽기"},
    {"service_config_fields", L"서비스 명령·계정·시작 형식 검증"},
    {"service_status_read", L"복귀 서비스 실행 상태 읽기"},
    {"service_status_fields", L"서비스 실행 상태·프로세스 결속 확인"},
    {"peer_binding", L"서비스 프로세스·실행파일 결속 검증"},
    {"token_open", L"프로세스 권한 정보 열기"},
    {"token_user_query", L"Windows 계정 정보 조회"},
    {"token_elevation_query", L"관리자 승격 상태 조회"},
    {"token_statistics_query", L"Windows 로그인 세션 정보 조회"},
    {"token_policy", L"일반 권한·SYSTEM 계정 조건 검증"},
    {"token_sid_text", L"Windows 계정 식별 형식 변환"},
    {"process_session", L"프로세스 Windows 세션 확인"},
    {"interactive_session_query", L"Windows 잠금 상태 조회"},
    {"interactive_session_policy", L"고객 로그인·잠금 해제 확인"},
    {"origin_read", L"원래 사용자 증명 읽기"},
    {"origin_record", L"원래 사용자 증명 결속 검증"},
    {"child_binding", L"이번 복귀 자식 프로세스 결속 검증"},
    {"boot_proof", L"새 부팅 증명 검증"},
    {"hash_size", L"실행파일 크기 조회"},
    {"hash_seek", L"실행파일 읽기 위치 준비"},
    {"hash_read", L"실행파일 검증 자료 읽기"},
    {"hash_policy", L"실행파일 전체 무결성 검증"},
    {"root_binding", L"Windows 보호 경로 정체성 결속 검증"},
    {"packet_binding", L"복귀 서비스 경로 증명 결속 검증"},
    {"context_state", L"복귀 인증 상태 확인"},
    {"context_exists", L"복귀 인증 상태 중복 확인"},
    {"native_program_files", L"SYSTEM Windows Program Files 조회"},
    {"allocation", L"복귀 진단 메모리 준비"},
    {"exception", L"복귀 진단 처리 예외"},
    {"security_control", L"보안 설명자 제어 정보 조회"},
    {"file_size", L"증명 파일 크기 조회"},
    {"file_read", L"증명 파일 내용 읽기"},
    {"trusted_sid_parse", L"보호 소유자 식별 형식 변환"},
    {"unexpected", L"보안 검증 실패 단계 확인"},
};

constexpr Named kSteps[] = {
    {"resume_runtime_location", L"Windows 보호 실행 경로 조회"},
    {"resume_runtime_com_initialize", L"Windows 경로 조회 COM 초기화"},
    {"resume_runtime_program_files_query", L"Windows Program Files 경로 조회"},
    {"resume_runtime_program_files_empty", L"Windows Program Files 조회 결과 확인"},
    {"resume_runtime_self_image_query", L"현재 Host 실행 경로 조회"},
    {"resume_runtime_shape", L"포터블 실행 경로 형식 확인"},
    {"resume_installation_protection", L"프로그램 경로·소유자·쓰기 권한 검증"},
    {"resume_runtime_identifier", L"이번 실행 식별 형식 검증"},
    {"resume_root_locator_unverified", L"현재 포터블 실행 위치·보호 확인"},
    {"resume_root_binding_invalid", L"인증된 복귀 서비스 경로 증명 확인"},
    {"resume_root_open", L"보호 실행 폴더 읽기"},
    {"resume_root_protection", L"실행 폴더 보호·재분석 지점 검증"},
    {"resume_origin_open", L"원래 사용자 증명 파일 읽기"},
    {"resume_origin_size", L"원래 사용자 증명 파일 크기 검증"},
    {"resume_origin_read", L"원래 사용자 증명 내용 읽기"},
    {"resume_origin_protection", L"원래 사용자 증명 보호·파일 정체성 검증"},
    {"resume_origin_record", L"원래 사용자 증명 형식·이번 실행 결속 검증"},
    {"resume_user_token", L"현재 사용자 권한 읽기"},
    {"resume_service_process", L"복귀 서비스 실행 프로세스 조회"},
};

// Codes named as a whole, in the order their stage is looked up.
constexpr std::pair<std::string_view, std::uint32_t> kStages[] = {
    {"resume_user_token", 6},           {"resume_service_process", 4},  {"resume_user_unverified", 6},
    {"resume_service_unavailable", 7},  {"resume_service_untrusted", 4}, {"resume_permit_invalid", 13},
    {"resume_ack_failed", 14},          {"resume_service_pin_failed", 14}, {"resume_window_failed", 15},
    {"resume_gui_notice_failed", 15},   {"resume_startup_failed", 9},
};
constexpr std::uint32_t kOtherStage = 14;

std::wstring hresult_text(std::int32_t value) {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"0x%08X", static_cast<unsigned>(value));
    return buffer;
}

}  // namespace

std::uint32_t resume_failure_category(std::string_view code) {
    if (code.starts_with("resume_service_peer_")) return 4;
    if (code.starts_with("resume_runtime_") || code == "resume_installation_protection" ||
        code.starts_with("resume_root_") || code.starts_with("resume_origin_")) {
        return 3;
    }
    for (const auto& [name, stage] : kStages) {
        if (code == name) return stage;
    }
    return kOtherStage;
}

std::wstring_view security_check_text(std::string_view code) {
    std::string_view reason;
    if (code.starts_with("resume_service_peer_")) {
        reason = code.substr(20);
    } else if (code.starts_with("resume_root_check_")) {
        reason = code.substr(18);
    } else {
        return {};
    }
    for (const Named& check : kSecurityChecks) {
        if (check.code == reason) return check.text;
    }
    return L"확인되지 않은 복귀 보안 검증 단계";
}

std::wstring_view resume_step_text(std::string_view code) {
    if (const std::wstring_view check = security_check_text(code); !check.empty()) return check;
    for (const Named& step : kSteps) {
        if (step.code == code) return step.text;
    }
    return L"보안 검증을 유지한 복귀 연결";
}

std::wstring resume_failure_text(std::string_view code, std::uint32_t win32Error) {
    std::wstring text = L"재부팅 후 자동 복귀를 준비하지 못했습니다.\n\n단계: ";
    text += diagnostics_stage_name(resume_failure_category(code));
    text += L"\n세부 확인: ";
    text += resume_step_text(code);
    if (win32Error != 0) {
        text += L"\n오류 번호(API 또는 검증 결과): " + std::to_wstring(win32Error);
    } else {
        text += L"\nWindows API 오류는 보고되지 않았습니다. 실행 경로 검증을 확인해 주세요.";
    }
    text += L"\n\n고객용 실행파일을 직접 실행해 상담원에게 다시 지원을 요청해 주세요.\n기존 접속번호와 설정은 변경하지 "
            L"않았습니다.";
    return text;
}

std::wstring path_query_detail_text(const PathQueryTrace& trace) {
    if (!trace.comAttempted && !trace.queryAttempted) return {};
    std::wstring text = L"\n\n경로 조회 진단";
    if (trace.comAttempted) text += L"\nCOM HRESULT: " + hresult_text(trace.comResult);
    text += trace.queryAttempted ? L"\n기본 조회 HRESULT: " + hresult_text(trace.queryResult)
                                 : std::wstring(L"\n기본 조회: 실행되지 않음");
    if (trace.retryAttempted) {
        text += L"\n추가 메타데이터 조회 HRESULT: " + hresult_text(trace.retryResult);
        text += trace.retrySucceeded ? L"\n추가 경로 조회: 성공 · 보호 검증은 별도 수행" : L"\n추가 경로 조회: 실패";
    } else {
        text += L"\n추가 메타데이터 조회: 시도하지 않음";
    }
    return text;
}

}  // namespace qor::host::reboot
