// The worker's desktop decisions through the seams (Wine has no Winlogon
// desktop or consent prompt), and its start refusals as a real process.
#include "uac/desktop_worker.h"

#include <gtest/gtest.h>

#include "uac/broker_seams_testing.h"
#include "uac/portable_fixture_testing.h"

namespace qor::uac {
namespace {

TEST(DesktopWorker, DesktopsAreClassifiedBySessionNameAndConsentPrompt) {
    testing::TestBrokerSeams seams;
    seams.trust.sessions.set(1, SessionInfo{kSessionInfoBytes, 1, 0, 1});
    seams.trust.sessions.set(2, SessionInfo{kSessionInfoBytes, 1, 0, 0});
    const struct {
        const wchar_t* name;
        std::uint32_t session;
        bool consent;
        DesktopKind kind;
        const char* reason;
    } cases[] = {
        {L"Default", 1, false, DesktopKind::normal, ""},
        {L"default", 1, false, DesktopKind::normal, ""},
        {L"Winlogon", 1, true, DesktopKind::uac, ""},
        {L"WINLOGON", 1, true, DesktopKind::uac, ""},
        // The lock and logon screens: Winlogon without the consent prompt.
        {L"Winlogon", 1, false, DesktopKind::blocked, "desktop_not_allowed"},
        {L"Screen-saver", 1, true, DesktopKind::blocked, "desktop_not_allowed"},
        {L"Default", 2, false, DesktopKind::blocked, "session_locked"},
        {L"Default", 3, false, DesktopKind::blocked, "session_query_failed"},
    };
    for (const auto& c : cases) {
        seams.desktop.consent_running = c.consent;
        Failure failure;
        const DesktopContext context{c.session, seams.seams};
        EXPECT_EQ(classify_desktop(c.name, context, &failure), c.kind) << c.reason;
        EXPECT_EQ(failure.reason, c.reason);
    }
}

TEST(DesktopWorker, PointerOnlyOnTheNormalDesktopAndOnlyWhenAsked) {
    const Json capture{{"type", "capture"}, {"monitorIndex", 0}, {"width", 640}, {"height", 480},
                       {"quality", 0.7},    {"rdpPointer", true}};
    EXPECT_TRUE(rdp_pointer_requested(capture, DesktopKind::normal));
    EXPECT_FALSE(rdp_pointer_requested(capture, DesktopKind::uac));
    Json without = capture;
    without["rdpPointer"] = false;
    EXPECT_FALSE(rdp_pointer_requested(without, DesktopKind::normal));
}

TEST(DesktopWorker, TheInputDesktopOfThisSessionIsDefault) {
    testing::TestBrokerSeams seams;
    seams.trust.sessions.set(1, SessionInfo{kSessionInfoBytes, 1, 0, 1});
    Failure failure;
    EXPECT_TRUE(input_desktop_unchanged(L"Default", DesktopContext{1, seams.seams}, &failure)) << failure.reason;
    EXPECT_FALSE(input_desktop_unchanged(L"Winlogon", DesktopContext{1, seams.seams}, &failure));
    EXPECT_EQ(failure.reason, "desktop_changed");
    // No consent.exe runs here.
    EXPECT_FALSE(consent_prompt_in_current_session(system_broker_seams().desktop));
}

class WorkerStart : public testing::PortableFixture {};

TEST_F(WorkerStart, BadPipeNamesExitFiveBeforeThePipeIsOpened) {
    const std::wstring prefix = L"\\\\.\\pipe\\VLNDesktopWorkerV1-";
    for (const std::wstring& name : {prefix + L"0123456789ABCDEF0123456789abcdef", prefix + L"0123456789abcdef0123456789abcde",
                                     prefix + L"0123456789abcdef0123456789abcdef0", std::wstring(L"\\\\.\\pipe\\other")}) {
        EXPECT_EQ(testing::run(image_, L"--uac-worker \"" + name + L"\"", 20000), 5u);
    }
    // A well-formed name that no broker serves: the open's own error.
    EXPECT_EQ(testing::run(image_, L"--uac-worker \"" + prefix + L"0123456789abcdef0123456789abcdef\"", 20000),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace qor::uac
