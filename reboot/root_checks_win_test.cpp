// The resumed host's entry checks as far as a test process can reach them:
// each refuses with its own reason, and the verified state is published
// once.
#include "reboot/root_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "reboot/trust_failure.h"

namespace qor::host::reboot::root229 {
namespace {

TEST(RootChecks, EachEntryNamesItsFirstRefusal) {
    EXPECT_FALSE(prepare_candidate()) << "the test program has no --reboot-resume command line";
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_candidate_mode");

    std::unique_ptr<Candidate> none;
    EXPECT_FALSE(verify_service_peer(none, GetCurrentProcess()));
    EXPECT_STREQ(failure_reason_name(), "resume_service_peer_candidate_shape");
    EXPECT_EQ(candidate_run_id(none), L"");

    std::unique_ptr<ServicePeer> no_peer;
    RootBinding record{};
    LeaseRecord lease{};
    EXPECT_FALSE(verify_root(none, no_peer, record, lease));
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_context_state");
    EXPECT_EQ(failure().win32Error, 1338u);
    EXPECT_EQ(peer_process_id(no_peer), 0u);
    EXPECT_EQ(peer_process_handle(no_peer), nullptr);
}

TEST(RootChecks, TheCandidatesLayoutComparesFolderNamesAsPaths) {
    const std::wstring run = L"0123456789abcdef0123456789abcdef";
    struct Case {
        const char* why;
        std::wstring image;
        bool accepted;
    } cases[] = {
        {"as made", L"C:\\Program Files\\VLN Remote Support Portable\\" + run + L"\\VLN-Host.exe", true},
        {"portable root in other letter case",
         L"C:\\Program Files\\vln remote support PORTABLE\\" + run + L"\\VLN-Host.exe", true},
        {"another portable root", L"C:\\Program Files\\VLN Remote Support Portabl\\" + run + L"\\VLN-Host.exe",
         false},
        {"run id in upper case",
         L"C:\\Program Files\\VLN Remote Support Portable\\0123456789ABCDEF0123456789abcdef\\VLN-Host.exe",
         false},
        {"run id too short", L"C:\\Program Files\\VLN Remote Support Portable\\0123456789abcdef\\VLN-Host.exe",
         false},
        {"no Program Files above it", L"C:\\VLN Remote Support Portable\\" + run + L"\\VLN-Host.exe", false},
    };
    for (const Case& c : cases) {
        Candidate candidate;
        candidate.imagePath = c.image;
        EXPECT_EQ(candidate_layout(candidate), c.accepted) << c.why;
        if (c.accepted) {
            EXPECT_EQ(candidate.runId, run) << c.why;
            EXPECT_EQ(candidate.programFiles, L"C:\\Program Files") << c.why;
        }
    }
}

TEST(RootChecks, TheVerifiedStateIsPublishedOnce) {
    Verified::reset();
    std::unique_ptr<Verified::State> absent;
    EXPECT_FALSE(Verified::publish(absent));
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_context_state");

    auto invalid = std::make_unique<Verified::State>();
    EXPECT_FALSE(Verified::publish(invalid));
    EXPECT_TRUE(invalid) << "an invalid state stays with the caller";

    auto first = std::make_unique<Verified::State>();
    first->valid = true;
    first->processId = GetCurrentProcessId();
    EXPECT_TRUE(Verified::publish(first));
    EXPECT_FALSE(first) << "taken over";
    auto second = std::make_unique<Verified::State>();
    second->valid = true;
    EXPECT_FALSE(Verified::publish(second));
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_context_exists");
    EXPECT_FALSE(second) << "taken over and destroyed";
    Verified::reset();
    auto third = std::make_unique<Verified::State>();
    third->valid = true;
    EXPECT_TRUE(Verified::publish(third));
    Verified::reset();
}

}  // namespace
}  // namespace qor::host::reboot::root229
