#include "update/failure_record.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "update/strict_json.h"
#include "update/update_failure.h"
#include "update/update_roles.h"

namespace vlupdate::core220 {

namespace {

constexpr std::array<std::wstring_view, 13> kPhaseNames = {
    L"버전 확인",       L"다운로드",          L"서명·파일 검증",          L"복구 자료 준비",
    L"관리자 승인·도구 시작", L"업데이트 도구 연결", L"도구 인계",               L"기존 프로그램 종료 확인",
    L"실행파일 적용",    L"새 프로그램 시작",   L"새 프로그램 준비 확인",    L"이전 버전 복원",
    L"업데이트 임시자료 정리",
};

constexpr std::array<std::wstring_view, 6> kRecoveryTexts = {
    L"기존 프로그램으로 계속 실행합니다.",
    L"기존 프로그램과 복구 자료를 보존했습니다.",
    L"기존 프로그램을 보존하고 재실행을 요청했습니다.",
    L"이전 버전을 복원하고 재실행을 요청했습니다.",
    L"새 프로그램이 실행 중이나 준비가 확인되지 않았습니다. 복구 자료를 보존했습니다.",
    L"복구 자료를 보존했습니다. 복원 결과 확인이 필요합니다.",
};

std::uint32_t read_u32(const nlohmann::json& object, const char* key) {
    const std::uint64_t value = read_unsigned(object.at(key));
    require(value <= std::numeric_limits<std::uint32_t>::max(), 13);
    return static_cast<std::uint32_t>(value);
}

std::wstring widen_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

bool FailureRecord::valid() const noexcept {
    return valid_role(role) && valid_version_text(current_version) &&
           (target_version.empty() || valid_version_text(target_version)) && origin >= 1 && origin <= 3 &&
           phase >= update_phase::version_check && phase <= update_phase::temporary_cleanup && native_code != 0 &&
           recovery >= recovery_outcome::kept_running && recovery <= recovery_outcome::recovery_data_kept_unchecked;
}

nlohmann::json build_failure_record(const FailureRecord& record) {
    require_text(record.valid(), kFailureRecordRejected);
    return nlohmann::json{{"schema", 1},
                          {"brand", "velnor"},
                          {"role", record.role},
                          {"currentVersion", record.current_version},
                          {"targetVersion", record.target_version},
                          {"origin", record.origin},
                          {"phase", record.phase},
                          {"nativeCode", record.native_code},
                          {"recovery", record.recovery},
                          {"recoveryCode", record.recovery_code}};
}

std::optional<FailureRecord> parse_failure_record(std::string_view text, std::string_view role,
                                                  std::string_view current_version,
                                                  std::string_view target_version) noexcept {
    try {
        const nlohmann::json value = strict220(text, kFailureFileLimit);
        if (!value.is_object() || value.size() != 10) return std::nullopt;
        const nlohmann::json& schema = value.at("schema");
        if (!schema.is_number_unsigned() || schema.get<std::uint64_t>() != 1) return std::nullopt;
        if (value.at("brand") != "velnor") return std::nullopt;
        FailureRecord record;
        record.origin = read_u32(value, "origin");
        record.phase = read_u32(value, "phase");
        record.native_code = read_u32(value, "nativeCode");
        record.recovery = read_u32(value, "recovery");
        record.recovery_code = read_u32(value, "recoveryCode");
        record.role = value.at("role").get<std::string>();
        record.current_version = value.at("currentVersion").get<std::string>();
        record.target_version = value.at("targetVersion").get<std::string>();
        if (!record.valid() || record.role != role || record.current_version != current_version ||
            record.target_version != target_version) {
            return std::nullopt;
        }
        return record;
    } catch (...) {
        // A record reader never throws: a broken record is no record.
        return std::nullopt;
    }
}

std::wstring_view phase_name(std::uint32_t phase) noexcept {
    return phase >= 1 && phase <= kPhaseNames.size() ? kPhaseNames[phase - 1] : L"업데이트";
}

std::wstring_view recovery_text(std::uint32_t recovery) noexcept {
    return recovery >= 1 && recovery <= kRecoveryTexts.size() ? kRecoveryTexts[recovery - 1] : kRecoveryTexts[5];
}

std::wstring describe_failure(const FailureRecord& record) {
    if (!record.valid()) return {};
    std::wstring text = L"현재 v" + widen_ascii(record.current_version);
    if (!record.target_version.empty()) text += L"  →  대상 v" + widen_ascii(record.target_version);
    text += L"\n업데이트 단계: ";
    text += phase_name(record.phase);
    text += L"\n오류 코드: " + std::to_wstring(record.native_code) + L"\n";
    text += recovery_text(record.recovery);
    if (record.recovery_code != 0) text += L"\n복구 작업 오류: " + std::to_wstring(record.recovery_code);
    return text;
}

}  // namespace vlupdate::core220
