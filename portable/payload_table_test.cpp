#include "portable/payload_table.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "portable/launcher_failure.h"
#include "portable/launcher_self_tests.h"
#include "portable/run_record_rules.h"

namespace {

constexpr std::string_view digest_of_nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<EmbeddedFile> good_table() {
    std::vector<EmbeddedFile> table;
    for (std::size_t i = 0; i < allowed_embedded_paths.size(); ++i) {
        table.push_back({101 + i, allowed_embedded_paths[i], digest_of_nothing});
    }
    return table;
}

Failure failure_of(const std::vector<EmbeddedFile>& table) {
    try {
        check_payload_table(table);
    } catch (const Failure& failure) {
        return failure;
    }
    return Failure{0, L""};
}

TEST(PayloadTable, RefusesBadIdsAndPaths) {
    EXPECT_EQ(failure_of(good_table()).code, 0u);
    const std::wstring bad_id = L"내장 파일 식별자가 올바르지 않습니다.";
    const std::wstring bad_path = L"내장 파일 경로가 허용 목록과 다릅니다.";
    struct Case {
        void (*change)(std::vector<EmbeddedFile>&);
        const std::wstring* message;
    };
    const Case cases[] = {
        {[](auto& t) { t[0].resource_id = 100; }, &bad_id},
        {[](auto& t) { t[7].resource_id = 4097; }, &bad_id},
        {[](auto& t) { t[3].resource_id = 102; }, &bad_id},
        {[](auto& t) { t[2].relative_path = L""; }, &bad_id},
        {[](auto& t) { t[1].relative_path = L"vln-host.EXE"; }, &bad_path},
        {[](auto& t) { t[5].relative_path = L"assets\\fonts\\..\\OFL.txt"; }, &bad_path},
    };
    for (const auto& c : cases) {
        auto table = good_table();
        c.change(table);
        const Failure failure = failure_of(table);
        EXPECT_EQ(failure.code, 13u);
        EXPECT_EQ(failure.message, *c.message);
    }
    auto upper = good_table();
    upper[0].relative_path = L"vln-host.EXE";
    EXPECT_EQ(failure_of(upper).code, 0u) << "letter case alone is not a different path";
}

TEST(PayloadTable, ComparesDigestsIgnoringHexCase) {
    std::array<std::uint8_t, 32> digest{};
    digest[0] = 0xAB;
    std::string expected(64, '0');
    expected[0] = 'A';
    expected[1] = 'b';
    EXPECT_NO_THROW(compare_digest(digest, expected));
    expected[63] = '1';
    EXPECT_THROW(compare_digest(digest, expected), Failure);
    for (std::size_t length : {63u, 65u, 0u}) {
        try {
            compare_digest(digest, std::string(length, '0'));
            ADD_FAILURE() << length;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message, L"내장 파일 검증 정보가 올바르지 않습니다.");
        }
    }
}

TEST(LauncherSelfTests, PassInThisBuild) {
    EXPECT_EQ(launcher_reboot_self_test(), 0u);
    EXPECT_EQ(diagnostics_name_self_test(), 0u);
    EXPECT_FALSE(is_reboot_artifact_name(L"reboot-diagnostics.bin "));
    EXPECT_FALSE(is_reboot_artifact_name(L"REBOOT-LEASE.BIN"));
}

}  // namespace
