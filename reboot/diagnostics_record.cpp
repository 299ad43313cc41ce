#include "reboot/diagnostics_record.h"

#include <algorithm>
#include <array>
#include <vector>

namespace qor::host::reboot {

namespace {

constexpr std::array<std::wstring_view, DiagnosticsRecord::kLastStage + 1> kStageNames{
    L"",
    L"복귀 서비스 시작",
    L"새 Windows 부팅 확인",
    L"일회성 복귀 예약 확인",
    L"복귀 서비스 준비",
    L"고객 로그인 대기",
    L"같은 고객 계정 로그인 확인",
    L"복귀 통신 준비",
    L"일반 권한 실행 준비",
    L"고객 실행 환경 준비",
    L"고객 프로그램 실행",
    L"이번 실행 증명 저장",
    L"고객 프로그램 응답 대기",
    L"이번 복귀 권한 확인",
    L"복귀 서비스 연결 확인",
    L"고객 프로그램 창 생성",
    L"원격지원 서버 등록",
    L"상담원 재연결",
    L"복귀 지원 완료",
    L"이번 복귀 임시 자료 정리",
};

constexpr std::array<std::wstring_view, DiagnosticsRecord::kLastResult + 1> kResultNames{
    L"진행 중", L"해당 단계 완료", L"해당 단계 실패", L"취소됨", L"승인 시간 만료",
};

wchar_t fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::vector<std::wstring_view> components(std::wstring_view path) {
    std::vector<std::wstring_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find(L'\\', start);
        parts.push_back(path.substr(start, slash == std::wstring_view::npos ? slash : slash - start));
        if (slash == std::wstring_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool drive_absolute(std::wstring_view path) {
    return path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && path[2] == L'\\';
}

}  // namespace

std::wstring_view diagnostics_stage_name(std::uint32_t stage) {
    return stage >= 1 && stage <= DiagnosticsRecord::kLastStage ? kStageNames[stage] : L"확인되지 않은 단계";
}

std::wstring_view diagnostics_result_name(std::uint32_t result) {
    return result <= DiagnosticsRecord::kLastResult ? kResultNames[result] : L"확인되지 않음";
}

std::wstring diagnostics_record_text(const DiagnosticsRecord& record) {
    if (!record.valid()) return L"진단 기록의 형식이 올바르지 않습니다. 연결 정보는 표시하지 않았습니다.";
    std::wstring text = L"재부팅 복귀 진단\n단계: ";
    text += diagnostics_stage_name(record.stage);
    text += L"\n결과: ";
    text += diagnostics_result_name(record.result);
    text += L"\nWindows 오류 번호: " + std::to_wstring(record.win32Error);
    text += L"\n고객 프로그램 종료 코드: " + std::to_wstring(record.hostExitCode);
    text += L"\n\n이 기록은 진행 단계와 숫자 오류만 포함합니다. 계정·접속번호·암호·화면·입력 내용은 포함하지 않습니다.";
    return text;
}

DiagnosticsRecord diagnostics_completed_by_exit_code(DiagnosticsRecord stored, std::uint32_t hostExitCode) {
    if (stored.hostExitCode == 0) stored.hostExitCode = hostExitCode;
    return stored;
}

bool paths_equal_folded(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return fold(x) == fold(y);
           });
}

bool diagnostics_path_allowed(std::wstring_view base, std::wstring_view chosen) {
    if (!drive_absolute(base) || !drive_absolute(chosen)) return false;
    if (chosen.size() > 32700 || chosen.find(L'/') != std::wstring_view::npos) return false;
    const std::vector<std::wstring_view> parts = components(chosen.substr(3));
    // The normal form: no empty, "." or ".." component, nothing after the name.
    for (const std::wstring_view part : parts) {
        if (part.empty() || part == L"." || part == L"..") return false;
    }
    if (parts.size() < 2 || parts.back() != L"reboot-diagnostics.bin") return false;
    const std::wstring_view run = parts[parts.size() - 2];
    if (run.size() != 32 || !std::all_of(run.begin(), run.end(), [](wchar_t c) {
            return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
        })) {
        return false;
    }
    const std::size_t run_start = chosen.size() - parts.back().size() - 1 - run.size();
    const std::wstring_view parent = chosen.substr(0, run_start - 1);
    std::wstring_view expected = base;
    while (expected.size() > 3 && expected.back() == L'\\') expected.remove_suffix(1);
    return paths_equal_folded(parent, expected);
}

}  // namespace qor::host::reboot
