#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kOwnPid = 4242;
const std::wstring kToken = L"0123456789abcdef0123456789abcdef";

struct Case {
    std::vector<std::wstring> args;  // without the program path
    HostRole role;
};

HostCommand parse(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"C:\\VLN\\VLN-Host.exe");
    return parse_host_command(args, kOwnPid);
}

TEST(HostCommandLine, ChoosesTheRoleOrRefuses) {
    const std::vector<Case> cases = {
        {{}, HostRole::normal},
        // Hand-over from the launcher.
        {{L"--portable-exit216", L"1234"}, HostRole::portable},
        {{L"--portable-exit216", L"1234", L"--ui-ready220", L"88"}, HostRole::portable},
        {{L"--portable-exit216", L"1234", L"--update-observation231", kToken, L"--ui-ready220", L"88"},
         HostRole::portable},
        {{L"--portable-exit216", L"1234", L"--update-observation231", L"abc"}, HostRole::portable},
        {{L"--portable-exit216", L"1234", L"--ui-ready220", L"88", L"--ui-ready220", L"89"}, HostRole::refused},
        {{L"--portable-exit216", L"1234", L"--ui-ready220"}, HostRole::refused},
        {{L"--portable-exit216", L"1234", L"--other", L"1"}, HostRole::refused},
        {{L"--portable-exit216"}, HostRole::refused},
        {{L"--portable-exit216", L"01234"}, HostRole::refused},
        {{L"--portable-exit216", L"0"}, HostRole::refused},
        {{L"--portable-exit216", L"18446744073709551615"}, HostRole::refused},
        {{L"--portable-exit216", L"18446744073709551614"}, HostRole::portable},
        {{L"--portable-exit216", L"18446744073709551616"}, HostRole::refused},
        {{L"--portable-exit216", L"12a"}, HostRole::refused},
        // A bad ready value is the hand-over's refusal (5), decided later.
        {{L"--portable-exit216", L"12", L"--ui-ready220", L"x"}, HostRole::portable},
        // Resumed host.
        {{L"--reboot-resume", kToken}, HostRole::resumed},
        {{L"--reboot-resume", L"0123456789ABCDEF0123456789abcdef"}, HostRole::refused},
        {{L"--reboot-resume"}, HostRole::refused},
        {{L"--reboot-resume", kToken, L"x"}, HostRole::refused},
        // Services, worker, service management.
        {{L"--uac-service"}, HostRole::uac_service},
        {{L"--uac-service", L"x"}, HostRole::refused},
        {{L"--reboot-service"}, HostRole::reboot_service},
        {{L"--uac-worker", L"\\\\.\\pipe\\VLNDesktopWorkerV1-x"}, HostRole::uac_worker},
        {{L"--uac-worker"}, HostRole::refused},
        {{L"--uac-install"}, HostRole::uac_install},
        {{L"--uac-remove"}, HostRole::uac_remove},
        {{L"--uac-start"}, HostRole::uac_start},
        {{L"--uac-stop"}, HostRole::uac_stop},
        {{L"--uac-stop", L""}, HostRole::refused},
        // Same-PC pair test.
        {{L"--vln-samepc214-pair-test", L"77", kToken}, HostRole::samepc_pair_test},
        {{L"--vln-samepc214-pair-test", L"4242", kToken}, HostRole::refused},
        {{L"--vln-samepc214-pair-test", L"077", kToken}, HostRole::refused},
        {{L"--vln-samepc214-pair-test", L"0", kToken}, HostRole::refused},
        {{L"--vln-samepc214-pair-test", L"4294967295", kToken}, HostRole::samepc_pair_test},
        {{L"--vln-samepc214-pair-test", L"4294967296", kToken}, HostRole::refused},
        {{L"--vln-samepc214-pair-test", L"77", L"0123"}, HostRole::refused},
        {{L"--vln-samepc214-pair-test", L"77"}, HostRole::refused},
        // Exit hand-over child fixture.
        {{L"--vln-exit216-child", L"100", L"operator-normal", kToken}, HostRole::exit216_child},
        {{L"--vln-exit216-child", L"100", L"unarmed-block", kToken}, HostRole::exit216_child},
        {{L"--vln-exit216-child", L"100", L"operator", kToken}, HostRole::refused},
        {{L"--vln-exit216-child", L"0", L"operator-normal", kToken}, HostRole::refused},
        {{L"--vln-exit216-child", L"100", L"operator-normal"}, HostRole::refused},
        // Self-tests.
        {{L"--vln-ui-test"}, HostRole::self_test},
        {{L"--vln-ui-test", L"x"}, HostRole::refused},
        {{L"--vln-host-close209-ui-test"}, HostRole::self_test},
        {{L"--vln-reboot209-failure-ui-test"}, HostRole::self_test},
        {{L"--vln-host-preview", L"C:\\shots\\host.bmp"}, HostRole::self_test},
        {{L"--vln-host-preview", L"\\\\server\\share\\host.bmp"}, HostRole::self_test},
        {{L"--vln-host-preview", L"shots\\host.bmp"}, HostRole::refused},
        {{L"--vln-host-preview", L"\\shots\\host.bmp"}, HostRole::refused},
        {{L"--vln-host-preview", L"C:host.bmp"}, HostRole::refused},
        {{L"--vln-host-preview", L"C:\\shots\\host.png"}, HostRole::refused},
        {{L"--vln-host-preview", L"C:\\shots\\host.BMP"}, HostRole::refused},
        {{L"--vln-host-preview", L"C:\\shots\\.bmp"}, HostRole::refused},
        {{L"--vln-pc-request-preview", L"D:/a.bmp"}, HostRole::self_test},
        {{L"--vln-pc-request-preview"}, HostRole::refused},
        // Anything else.
        {{L"--VLN-UI-TEST"}, HostRole::refused},
        {{L""}, HostRole::refused},
        {{L"--portable-exit216x", L"1"}, HostRole::refused},
        {{L"/?"}, HostRole::refused},
    };
    for (const Case& c : cases) {
        std::wstring line;
        for (const auto& a : c.args) line += L"[" + a + L"] ";
        EXPECT_EQ(parse(c.args).role, c.role) << std::string(line.begin(), line.end());
    }
}

TEST(HostCommandLine, KeepsTheValuesOfTheHandOver) {
    HostCommand c = parse({L"--portable-exit216", L"1234", L"--update-observation231", kToken, L"--ui-ready220", L"88"});
    EXPECT_EQ(c.section_value, 1234u);
    ASSERT_TRUE(c.ready_text.has_value());
    EXPECT_EQ(*c.ready_text, L"88");
    EXPECT_EQ(c.observation_token, kToken);

    // A malformed observation token is dropped without error.
    c = parse({L"--portable-exit216", L"1234", L"--update-observation231", L"ABC"});
    EXPECT_EQ(c.role, HostRole::portable);
    EXPECT_TRUE(c.observation_token.empty());
    EXPECT_FALSE(c.ready_text.has_value());
}

TEST(HostCommandLine, SelfTestEntriesFollowTheTable) {
    HostCommand c = parse({L"--vln-host-close209-ui-test"});
    ASSERT_NE(c.self_test, nullptr);
    EXPECT_EQ(c.self_test->entry, SelfTestEntry::run);
    EXPECT_EQ(c.self_test->selector, UiTestSelector::host_close208);

    c = parse({L"--vln-cleanup219-ui-test"});
    ASSERT_NE(c.self_test, nullptr);
    EXPECT_EQ(c.self_test->entry, SelfTestEntry::cleanup219);

    c = parse({L"--vln-pc-request-preview", L"C:\\a.bmp"});
    ASSERT_NE(c.self_test, nullptr);
    EXPECT_EQ(c.self_test->selector, UiTestSelector::pc_request);
    EXPECT_EQ(c.snapshot_path, L"C:\\a.bmp");

    c = parse({L"--vln-exit216-child", L"100", L"query-inhibit", kToken});
    EXPECT_EQ(c.section_value, 100u);
    EXPECT_EQ(c.fixture_name, L"query-inhibit");
    EXPECT_EQ(c.pair_token, kToken);

    c = parse({L"--reboot-resume", kToken});
    EXPECT_EQ(c.resume_token, std::string(kToken.begin(), kToken.end()));
}

TEST(HostCommandLine, DecimalHandleValues) {
    std::uint64_t v = 99;
    EXPECT_FALSE(parse_decimal_handle_value(L"", v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(parse_decimal_handle_value(L"7", v));
    EXPECT_EQ(v, 7u);
    EXPECT_FALSE(parse_decimal_handle_value(L"-7", v));
    EXPECT_FALSE(parse_decimal_handle_value(L"+7", v));
    EXPECT_FALSE(parse_decimal_handle_value(L"99999999999999999999", v));
    EXPECT_FALSE(parse_decimal_handle_value(L"123456789012345678901", v));
}

TEST(HostCommandLine, PrefixTests) {
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_TRUE(starts_with("abc", "ab"));
    EXPECT_FALSE(starts_with("ab", "abc"));
    EXPECT_FALSE(starts_with("abc", "AB"));
    EXPECT_TRUE(wstarts_with(L"", L""));
    EXPECT_FALSE(wstarts_with(L"a", L"ab"));
    EXPECT_TRUE(wstarts_with(L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\"));
}

}  // namespace
