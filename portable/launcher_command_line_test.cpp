#include "portable/launcher_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::wstring token = L"0123456789abcdef0123456789abcdef";
const std::wstring upper_token = L"0123456789ABCDEF0123456789abcdef";

LauncherLine classify(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"vlnhost64.exe");
    return classify_launcher_line(args);
}

struct LineCase {
    std::vector<std::wstring> args;
    bool valid;
};

TEST(LauncherCommandLine, AcceptsExactlyTheLauncherForms) {
    const std::vector<LineCase> cases = {
        {{}, true},
        {{L"--portable-elevated"}, true},
        {{L"--portable-elevated", L"1234", L"133700000000000000"}, true},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--ready220", token}, true},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--ready220", upper_token}, false},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--update-observation231", token}, true},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--update-observation231", upper_token}, true},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--ready220", token, L"--update-observation231",
          token},
         true},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--ready220", upper_token,
          L"--update-observation231", token},
         false},
        {{L"--portable-elevated", L"1234", L"133700000000000000", L"--update-observation231", token, L"--ready220",
          token},
         false},
        {{L"--portable-elevated", L"01", L"133700000000000000"}, false},
        {{L"--portable-elevated", L"4294967296", L"12"}, false},
        {{L"--portable-elevated", L"12", L"0"}, false},
        {{L"--portable-elevated", L"12"}, false},
        {{L"--portable-elevated", L"12", L"13", L"--ready220"}, false},
        {{L"--cleanup", token}, true},
        {{L"--cleanup-elevated", token}, true},
        {{L"--cleanup", token.substr(1)}, false},
        {{L"--cleanup", upper_token}, false},
        {{L"--cleanup"}, false},
        {{L"--verify-payload"}, true},
        {{L"--verify-payload", L"x"}, false},
        {{L"--reboot-diagnostics"}, true},
        {{L"--vln-reboot-launcher-test"}, true},
        {{L"--vln-reboot-launcher-test", L"x"}, false},
        {{L"--vln-reboot203-launcher-diagnostics-test"}, true},
        {{L"--Verify-Payload"}, false},
        {{L"--vln-update220-worker", L"12", token}, false},
    };
    for (const auto& c : cases) {
        std::wstring joined;
        for (const auto& a : c.args) joined += a + L" ";
        EXPECT_EQ(classify(c.args).valid, c.valid) << std::string(joined.begin(), joined.end());
    }
}

TEST(LauncherCommandLine, KeepsTokensOnlyWhenValid) {
    auto both = classify({L"--portable-elevated", L"1234", L"133700000000000000", L"--ready220", token,
                          L"--update-observation231", token});
    EXPECT_EQ(both.ready_token, token);
    EXPECT_EQ(both.observation_token, token);
    EXPECT_EQ(both.parent_pid, 1234u);
    EXPECT_EQ(both.parent_creation, 133700000000000000ull);

    auto dropped = classify({L"--portable-elevated", L"1234", L"133700000000000000", L"--update-observation231",
                             upper_token});
    EXPECT_TRUE(dropped.valid);
    EXPECT_TRUE(dropped.observation_token.empty());

    auto cleanup = classify({L"--cleanup", token});
    EXPECT_EQ(cleanup.run_id, token);
    EXPECT_EQ(cleanup.mode, LauncherMode::cleanup);

    auto other = classify({L"--vln-update220-worker", L"12", token});
    EXPECT_FALSE(other.is_launcher_option());
    EXPECT_TRUE(cleanup.is_launcher_option());
    // A plain start goes to the update engine as well.
    auto plain = classify({});
    EXPECT_EQ(plain.mode, LauncherMode::plain_start);
    EXPECT_FALSE(plain.is_launcher_option());
}

TEST(LauncherCommandLine, ParentIdentityLimits) {
    std::uint32_t pid = 0;
    std::uint64_t creation = 0;
    EXPECT_TRUE(parse_parent_identity(L"4294967295", L"18446744073709551615", pid, creation));
    EXPECT_EQ(pid, 4294967295u);
    EXPECT_EQ(creation, 18446744073709551615ull);
    for (const wchar_t* bad : {L"0", L"01", L"-1", L"+1", L"1 2", L"4294967296", L"18446744073709551616", L"", L"1\n",
                               L"000000000000000000001"}) {
        EXPECT_FALSE(parse_parent_identity(bad, L"12", pid, creation)) << "pid";
    }
    for (const wchar_t* bad : {L"0", L"01", L"-1", L"1x", L"18446744073709551616", L""}) {
        EXPECT_FALSE(parse_parent_identity(L"12", bad, pid, creation)) << "creation";
    }
}

}  // namespace
