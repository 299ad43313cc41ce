#include "reboot/resume_failure.h"

#include <gtest/gtest.h>

namespace qor::host::reboot {
namespace {

bool has(const std::wstring& text, std::wstring_view part) { return text.find(part) != std::wstring::npos; }

TEST(ResumeFailure, NamesTheStageTheCheckAndTheError) {
    struct Case {
        const char* code;
        std::uint32_t error;
        std::uint32_t stage;
        const wchar_t* step;
    } cases[] = {
        {"resume_service_peer_token_policy", 5, 4, L"일반 권한·SYSTEM 계정 조건 검증"},
        {"resume_root_check_boot_proof", 0, 3, L"새 부팅 증명 검증"},
        {"resume_root_check_no_such_reason", 13, 3, L"확인되지 않은 복귀 보안 검증 단계"},
        {"resume_root_open", 5, 3, L"보호 실행 폴더 읽기"},
        {"resume_runtime_identifier", 87, 3, L"이번 실행 식별 형식 검증"},
        {"resume_user_unverified", 5, 6, L"보안 검증을 유지한 복귀 연결"},
        {"resume_service_unavailable", 2, 7, L"보안 검증을 유지한 복귀 연결"},
        {"resume_permit_invalid", 13, 13, L"보안 검증을 유지한 복귀 연결"},
        {"resume_window_failed", 1400, 15, L"보안 검증을 유지한 복귀 연결"},
        {"resume_startup_failed", 13, 9, L"보안 검증을 유지한 복귀 연결"},
        {"RESUME_ROOT_OPEN", 5, 14, L"보안 검증을 유지한 복귀 연결"},
        {"", 0, 14, L"보안 검증을 유지한 복귀 연결"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resume_failure_category(c.code), c.stage) << c.code;
        EXPECT_EQ(resume_step_text(c.code), c.step) << c.code;
        const std::wstring text = resume_failure_text(c.code, c.error);
        EXPECT_TRUE(text.starts_with(L"재부팅 후 자동 복귀를 준비하지 못했습니다.\n\n단계: ")) << c.code;
        EXPECT_TRUE(has(text, std::wstring(L"\n세부 확인: ") + c.step)) << c.code;
        EXPECT_TRUE(text.ends_with(L"\n기존 접속번호와 설정은 변경하지 않았습니다.")) << c.code;
        if (c.error != 0) {
            EXPECT_TRUE(has(text, L"\n오류 번호(API 또는 검증 결과): " + std::to_wstring(c.error))) << c.code;
        } else {
            EXPECT_TRUE(has(text, L"Windows API 오류는 보고되지 않았습니다.")) << c.code;
        }
    }
    EXPECT_TRUE(has(resume_failure_text("resume_service_peer_token_policy", 5), L"단계: 복귀 서비스 준비\n"));
    EXPECT_TRUE(has(resume_failure_text("resume_root_check_boot_proof", 0), L"단계: 일회성 복귀 예약 확인\n"));
    EXPECT_TRUE(has(resume_failure_text("resume_window_failed", 1400), L"단계: 고객 프로그램 창 생성\n"));
    EXPECT_TRUE(has(resume_failure_text("anything", 1), L"단계: 복귀 서비스 연결 확인\n"));
    EXPECT_EQ(security_check_text("resume_root_open"), L"");
    EXPECT_EQ(resume_failure_exit_code(0), 13u);
    EXPECT_EQ(resume_failure_exit_code(5), 5u);
}

TEST(ResumeFailure, AppendsThePathLookupOnlyWhenOneRan) {
    EXPECT_EQ(path_query_detail_text({}), L"");
    PathQueryTrace all{true, true, true, true, 0, static_cast<std::int32_t>(0x80070002), 0x1};
    EXPECT_EQ(path_query_detail_text(all),
              L"\n\n경로 조회 진단\nCOM HRESULT: 0x00000000\n기본 조회 HRESULT: 0x80070002"
              L"\n추가 메타데이터 조회 HRESULT: 0x00000001\n추가 경로 조회: 성공 · 보호 검증은 별도 수행");
    PathQueryTrace com_only{true, false, false, false, static_cast<std::int32_t>(0x80010106), 0, 0};
    EXPECT_EQ(path_query_detail_text(com_only),
              L"\n\n경로 조회 진단\nCOM HRESULT: 0x80010106\n기본 조회: 실행되지 않음\n추가 메타데이터 조회: 시도하지 않음");
    PathQueryTrace retry_failed{false, true, true, false, 0, 0, static_cast<std::int32_t>(0x8000FFFF)};
    EXPECT_TRUE(path_query_detail_text(retry_failed).ends_with(L"HRESULT: 0x8000FFFF\n추가 경로 조회: 실패"));
}

}  // namespace
}  // namespace qor::host::reboot
