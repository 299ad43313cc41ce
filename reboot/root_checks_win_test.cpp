// The resumed host's entry checks as far as a test process can reach them:
// each refuses with its own reason, the started host's binding holds only
// while its session stays unlocked, and the verified state is published
// once.
#include "reboot/root_checks.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>

#include "reboot/pipe_client_testing.h"
#include "reboot/trust_failure.h"
#include "reboot/trust_probes.h"
#include "uac/trust_facts_testing.h"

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

// The System log after the restart; reading it runs `meanwhile` first, as
// whatever happens on the machine while the check waits for the log.
class RestartedLog final : public BootLog {
public:
    std::function<void()> meanwhile = [] {};
    BootProof latest_boot_event() override { return BootProof::found({7, 8}); }
    BootProof boot_event_by_record_id(const BootIdentity& recorded) override {
        meanwhile();
        return recorded.recordId == 5 && recorded.timeCreated == 6 ? BootProof::found({7, 8}) : BootProof::not_proven();
    }
};

// This process as the host the service started for the lease: the customer
// is this test's user in its own session, logon 77, the boot (5, 6) followed
// by (7, 8), inside an open window.
TEST(RootChecks, TheStartedHostsSessionMustStillBeUnlockedAfterTheBootProof) {
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    const uac::SessionInfo unlocked{uac::kSessionInfoBytes, 1, 0, 1}, locked{uac::kSessionInfoBytes, 1, 0, 0};
    uac::testing::TestTrustFacts trust;
    RestartedLog boot;
    CheckFacts facts{trust.facts, boot,
                     [&](HANDLE, std::wstring& sid, std::uint64_t& logon, std::uint32_t& in_session) {
                         sid = testing::own_sid();
                         logon = 77;
                         in_session = session;
                         return interactive_session(session, trust.facts);
                     },
                     [](HANDLE, std::wstring&, std::uint64_t&, bool&) {}, [] { return false; }};
    Candidate candidate;
    candidate.imagePath = image_path(GetCurrentProcess());
    candidate.facts = &facts;
    LeaseRecord lease{};
    const std::wstring sid = testing::own_sid();
    std::copy(sid.begin(), sid.end(), lease.origin.userSid);
    std::copy(sid.begin(), sid.end(), lease.hold.userSid);
    lease.hold.state = static_cast<std::uint32_t>(HoldState::host_started);
    lease.hold.hostProcessId = GetCurrentProcessId();
    lease.hold.hostCreationTime = creation_time(GetCurrentProcess());
    lease.hold.hostSessionId = session;
    lease.hold.notBefore = static_cast<std::uint64_t>(std::time(nullptr)) - 60;
    lease.hold.notAfter = lease.hold.notBefore + 600;
    lease.resumeLogonId = 77;
    lease.bootRecordId = 5, lease.bootTime = 6, lease.resumeBootRecordId = 7, lease.resumeBootTime = 8;

    struct Case {
        const char* why;
        std::function<void()> while_the_log_is_read;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"the session stays unlocked", [] {}, nullptr},
        {"the customer locks the session", [&] { trust.sessions.set(session, locked); },
         "resume_root_check_interactive_session_policy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        trust.sessions.set(session, unlocked);
        boot.meanwhile = c.while_the_log_is_read;
        const bool accepted = run_check(CheckMode::root, [&] {
            return check_child_binding(candidate, lease, GetCurrentProcess(), GetCurrentProcessId(),
                                       lease.hold.hostCreationTime);
        });
        EXPECT_EQ(accepted, c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_STREQ(failure_reason_name(), c.refusal);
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
