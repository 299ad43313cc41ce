#include "update/failure_record.h"

#include <gtest/gtest.h>

#include "update/restart_block.h"
#include "update/update_failure.h"

namespace vlupdate::core220 {
namespace {

FailureRecord sample() {
    return FailureRecord{2, 9, 32, 4, 0, "host", "2.3.9", "2.4.0"};
}

TEST(FailureRecord, GoldenTextAndRoundTrip) {
    const std::string text = build_failure_record(sample()).dump();
    EXPECT_EQ(text, R"({"brand":"velnor","currentVersion":"2.3.9","nativeCode":32,"origin":2,"phase":9,"recovery":4,)"
                    R"("recoveryCode":0,"role":"host","schema":1,"targetVersion":"2.4.0"})");
    EXPECT_EQ(parse_failure_record(text, "host", "2.3.9", "2.4.0"), sample());
    EXPECT_FALSE(parse_failure_record(text, "host", "2.3.9", "2.4.1"));
    EXPECT_FALSE(parse_failure_record(text, "viewer", "2.3.9", "2.4.0"));
}

TEST(FailureRecord, RecordsThatAreAbsentWhenRead) {
    const std::string good = build_failure_record(sample()).dump();
    const auto edited = [&](const char* from, const char* to) {
        std::string t = good;
        t.replace(t.find(from), std::string(from).size(), to);
        return t;
    };
    const std::string cases[] = {
        edited("\"schema\":1", "\"schema\":1,\"extra\":1"),
        edited("\"schema\":1", "\"schema\":2"),
        edited("\"schema\":1", "\"schema\":1.0"),
        edited("\"velnor\"", "\"Velnor\""),
        edited("\"origin\":2", "\"origin\":0"),
        edited("\"phase\":9", "\"phase\":14"),
        edited("\"nativeCode\":32", "\"nativeCode\":0"),
        edited("\"recovery\":4", "\"recovery\":7"),
        edited("\"recoveryCode\":0", "\"recoveryCode\":-1"),
        edited("\"recoveryCode\":0", "\"recoveryCode\":4294967296"),
        edited("\"phase\":9", "\"phase\":9,\"phase\":9"),
        good + std::string(4097 - good.size(), ' '),
    };
    for (const std::string& t : cases) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(parse_failure_record(t, "host", "2.3.9", "2.4.0"));
    }
    EXPECT_TRUE(parse_failure_record(good + std::string(4096 - good.size(), ' '), "host", "2.3.9", "2.4.0"));
}

TEST(FailureRecord, Validity) {
    FailureRecord r = sample();
    r.target_version.clear();
    EXPECT_TRUE(r.valid());
    r.current_version = "2.03.9";
    EXPECT_FALSE(r.valid());
    r.current_version = "2.3.9.0";
    EXPECT_FALSE(r.valid());
    r = sample();
    r.role = "Host";
    EXPECT_FALSE(r.valid());
    EXPECT_THROW(build_failure_record(r), std::runtime_error);
}

TEST(FailureRecord, DescribedInKorean) {
    FailureRecord r{1, 2, 12152, 1, 0, "host", "2.3.9", "2.4.0"};
    EXPECT_EQ(describe_failure(r),
              L"현재 v2.3.9  →  대상 v2.4.0\n업데이트 단계: 다운로드\n오류 코드: 12152\n기존 프로그램으로 계속 실행합니다.");
    r.target_version.clear();
    r.recovery_code = 5;
    EXPECT_EQ(describe_failure(r),
              L"현재 v2.3.9\n업데이트 단계: 다운로드\n오류 코드: 12152\n기존 프로그램으로 계속 실행합니다.\n복구 작업 오류: 5");
    r.phase = 14;
    EXPECT_EQ(describe_failure(r), L"");
    EXPECT_EQ(phase_name(14), L"업데이트");
}

std::wstring block_text(const std::vector<wchar_t>& block) { return std::wstring(block.begin(), block.end()); }

TEST(RestartEnvironment, DropsOldVariablesAddsNewOnesAndSorts) {
    const wchar_t user[] = L"Path=C:\\w\0vln_update_restart220=old\0=C:=C:\\\0b=2\0A=1\0\0";
    const std::string hash(64, 'c');
    const std::vector<wchar_t> block = build_restart_environment(user, L"tok", hash);
    using namespace std::literals;
    EXPECT_EQ(block_text(block), L"=C:=C:\\\0A=1\0b=2\0Path=C:\\w\0VLN_UPDATE_RECOVERY="s +
                                     std::wstring(hash.begin(), hash.end()) + L"\0VLN_UPDATE_RESTART220=tok\0\0"s);
    EXPECT_THROW(build_restart_environment(user, L"", std::string(64, 'C')), native220::Failure);
    EXPECT_THROW(build_restart_environment(nullptr, L"", ""), native220::Failure);
    const std::vector<wchar_t> empty = build_restart_environment(L"\0", L"", "");
    EXPECT_EQ(empty.size(), 2u);
}

}  // namespace
}  // namespace vlupdate::core220
