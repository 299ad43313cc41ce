#include "reboot/diagnostics_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qor::host::reboot {
namespace {

TEST(DiagnosticsRecord, BytesAndValidity) {
    const DiagnosticsRecord record = DiagnosticsRecord::make(12, 2, 1460, 7, 0);
    unsigned char bytes[32];
    std::memcpy(bytes, &record, 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "VGD1");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[8], 32);
    EXPECT_EQ(bytes[12], 12);
    EXPECT_EQ(bytes[20] | bytes[21] << 8, 1460);
    EXPECT_TRUE(record.valid());
    struct Case {
        std::uint32_t stage, result, detail;
        bool ok;
    } cases[] = {
        {1, 0, 0, true}, {19, 4, 4095, true}, {0, 1, 0, false}, {20, 1, 0, false},
        {5, 5, 0, false}, {5, 1, 4096, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiagnosticsRecord::make(c.stage, c.result, 0, c.detail, 0).valid(), c.ok) << c.stage;
    }
    DiagnosticsRecord wrong = record;
    wrong.size = 33;
    EXPECT_FALSE(wrong.valid());
}

TEST(DiagnosticsRecord, TextShowsStepResultAndNumbersButNeverTheDetail) {
    const std::wstring text = diagnostics_record_text(DiagnosticsRecord::make(12, 2, 1460, 3999, 1067));
    EXPECT_EQ(text,
              L"재부팅 복귀 진단\n단계: 고객 프로그램 응답 대기\n결과: 해당 단계 실패\nWindows 오류 번호: 1460\n"
              L"고객 프로그램 종료 코드: 1067\n\n이 기록은 진행 단계와 숫자 오류만 포함합니다. "
              L"계정·접속번호·암호·화면·입력 내용은 포함하지 않습니다.");
    EXPECT_EQ(text.find(L"3999"), std::wstring::npos);
    EXPECT_EQ(diagnostics_record_text(DiagnosticsRecord::make(20, 0, 0, 0, 0)),
              L"진단 기록의 형식이 올바르지 않습니다. 연결 정보는 표시하지 않았습니다.");
    EXPECT_EQ(diagnostics_stage_name(0), L"확인되지 않은 단계");
    EXPECT_EQ(diagnostics_stage_name(19), L"이번 복귀 임시 자료 정리");
    EXPECT_EQ(diagnostics_result_name(5), L"확인되지 않음");
}

TEST(DiagnosticsRecord, ALatchedRecordTakesOnlyTheFirstExitCode) {
    const DiagnosticsRecord failed = DiagnosticsRecord::make(12, 2, 1460, 0, 0);
    const DiagnosticsRecord with_code = diagnostics_completed_by_exit_code(failed, 1067);
    EXPECT_EQ(with_code.stage, 12u);
    EXPECT_EQ(with_code.result, 2u);
    EXPECT_EQ(with_code.win32Error, 1460u);
    EXPECT_EQ(with_code.hostExitCode, 1067u);
    EXPECT_EQ(diagnostics_completed_by_exit_code(with_code, 5).hostExitCode, 1067u);
}

TEST(DiagnosticsRecord, ViewerOpensOnlyARunFoldersRecordUnderThePortableRoot) {
    const std::wstring base = L"C:\\Program Files\\VLN Remote Support Portable";
    const std::wstring run = L"0123456789abcdef0123456789abcdef";
    struct Case {
        std::wstring chosen;
        bool ok;
        const char* why;
    } cases[] = {
        {base + L"\\" + run + L"\\reboot-diagnostics.bin", true, "the record of a run"},
        {L"c:\\program files\\vln remote support portable\\" + run + L"\\reboot-diagnostics.bin", true,
         "case of the base folded"},
        {base + L"\\0123456789ABCDEF0123456789ABCDEF\\reboot-diagnostics.bin", false, "upper-case run id"},
        {base + L"\\" + run + L"\\reboot-diagnostics.txt", false, "another name"},
        {base + L"\\" + run + L"\\Reboot-diagnostics.bin", false, "the name's case"},
        {base + L"\\" + run + L"\\..\\" + run + L"\\reboot-diagnostics.bin", false, "a .. component"},
        {base + L"\\.\\" + run + L"\\reboot-diagnostics.bin", false, "a . component"},
        {base + L"\\\\" + run + L"\\reboot-diagnostics.bin", false, "an empty component"},
        {base + L"/" + run + L"/reboot-diagnostics.bin", false, "forward slashes"},
        {L"\\\\server\\share\\" + run + L"\\reboot-diagnostics.bin", false, "UNC"},
        {L"\\\\?\\" + base + L"\\" + run + L"\\reboot-diagnostics.bin", false, "device form"},
        {base + L"\\x\\" + run + L"\\reboot-diagnostics.bin", false, "one folder too deep"},
        {base + L"\\" + run.substr(1) + L"\\reboot-diagnostics.bin", false, "31 characters"},
        {L"D:\\Program Files\\VLN Remote Support Portable\\" + run + L"\\reboot-diagnostics.bin", false,
         "another drive"},
        {base + L"\\" + run + L"\\reboot-diagnostics.bin\\", false, "a trailing backslash"},
        {L"reboot-diagnostics.bin", false, "relative"},
        {base + L"\\" + std::wstring(32700, L'a') + L"\\reboot-diagnostics.bin", false, "too long"},
    };
    for (const Case& c : cases) EXPECT_EQ(diagnostics_path_allowed(base, c.chosen), c.ok) << c.why;
    EXPECT_FALSE(diagnostics_path_allowed(L"relative\\base", L"relative\\base\\" + run + L"\\reboot-diagnostics.bin"));
}

}  // namespace
}  // namespace qor::host::reboot
