#include "reboot/resume_service_rules.h"

#include <gtest/gtest.h>

namespace qor::host::reboot {
namespace {

TEST(ResumeServiceRules, RetriesOnlyPassingErrorsWithinTheBudget) {
    struct Case {
        std::uint32_t attempt;
        std::uint64_t elapsed;
        std::uint32_t error;
        std::optional<std::uint32_t> delay;
    } cases[] = {
        {1, 0, 21, 500},         {2, 600, 21, 1000},    {3, 1700, 1460, 2000}, {7, 20000, 1722, 2000},
        {8, 20000, 21, {}},      {0, 0, 21, {}},        {1, 0, 5, {}},         {1, 0, 1314, {}},
        {3, 28000, 21, {}},      {3, 27999, 21, 2000},  {1, 30000, 21, {}},    {1, 29500, 21, {}},
        {1, 29499, 231, 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retry_delay_ms(c.attempt, c.elapsed, c.error), c.delay)
            << "attempt " << c.attempt << " after " << c.elapsed << " ms, error " << c.error;
    }
}

TEST(ResumeServiceRules, OnlyTheSameCustomerAfterARealRestartInsideTheWindowMatches) {
    const BootIdentity before{100, 5000}, after{101, 6000};
    EXPECT_TRUE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, true, true, before, after, 1000, 1900, 1000));
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-2", 7, true, true, before, after, 1000, 1900, 1000));
    EXPECT_FALSE(user_logon_matches(L"", L"", 7, true, true, before, after, 1000, 1900, 1000));
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 0, true, true, before, after, 1000, 1900, 1000));
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, false, true, before, after, 1000, 1900, 1000))
        << "locked or inactive session";
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, true, false, before, after, 1000, 1900, 1000))
        << "elevated token";
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, true, true, before, before, 1000, 1900, 1000))
        << "no restart";
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, true, true, before, {101, 5000}, 1000, 1900, 1000))
        << "boot time not later";
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, true, true, before, after, 1000, 1900, 1900))
        << "window over";
    EXPECT_FALSE(user_logon_matches(L"S-1-5-21-1", L"S-1-5-21-1", 7, true, true, before, after, 1000, 1901, 1000))
        << "window longer than 900 s";
}

TEST(ResumeServiceRules, TheResumedHostsCommandLineIsExact) {
    EXPECT_EQ(resumed_host_command_line(L"C:\\Program Files\\VLN Remote Support Portable\\r\\VLN-Host.exe",
                                        "0123456789abcdef0123456789abcdef"),
              L"\"C:\\Program Files\\VLN Remote Support Portable\\r\\VLN-Host.exe\" --reboot-resume "
              L"0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace qor::host::reboot
