#include "uac/installation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/unique_handle.h"
#include "uac/installation_paths.h"
#include "reboot/verified_resume_state.h"
#include "uac/portable_fixture_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::uac {
namespace {

using testing::own_folder;
using testing::PortableFixture;
using testing::read_text;
using testing::run;
using testing::temp_folder;


TEST(Installation, ProgramFilesLookupAndTrace) {
    ProgramFilesDetail detail;
    const std::wstring folder = program_files_folder(&detail);
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(detail.stage, 0u);
    EXPECT_TRUE(detail.comAttempted);
    EXPECT_TRUE(detail.queryAttempted);
    EXPECT_EQ(detail.queryResult, 0);
    EXPECT_EQ(detail.retryResult, static_cast<std::int32_t>(0x8000FFFF));

    // This test program is no portable run: stage 5, the trace written.
    ProgramFilesDetail status;
    EXPECT_FALSE(check_portable_instance(status));
    EXPECT_EQ(status.stage, 5u);
    EXPECT_TRUE(program_files_detail().queryAttempted);
    reset_program_files_detail();
    EXPECT_FALSE(program_files_detail().queryAttempted);
    EXPECT_EQ(installation_root(), join_path(folder, kInstalledFolderName));
    EXPECT_FALSE(is_expected_host_image());
}

// Wine keeps no security descriptors: the real reader's answer for Windows'
// own Program Files folder is not one the protection test accepts, so the
// real checks refuse here and only the recorded descriptors can pass.
TEST(Installation, RealDescriptorsRefuseUnderWineRecordedOnesDecide) {
    const std::wstring program_files = program_files_folder();
    EXPECT_FALSE(is_protected_path(program_files, ObjectKind::folder));

    const std::wstring folder = temp_folder(L"vln-protect-");
    const std::wstring file = join_path(folder, L"image.exe");
    { std::ofstream(file.c_str()) << "x"; }
    testing::TestTrustFacts facts;
    EXPECT_FALSE(is_protected_path(folder, ObjectKind::folder, facts.facts));  // nothing assigned: unreadable
    EXPECT_EQ(facts.security.assign_path(folder, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)"), 0u);
    EXPECT_TRUE(is_protected_path(folder, ObjectKind::folder, facts.facts));
    EXPECT_FALSE(is_protected_path(folder, ObjectKind::file, facts.facts));
    EXPECT_EQ(facts.security.assign_path(file, L"O:BAD:P(A;;FA;;;SY)(A;;0x4;;;BU)"), 0u);
    EXPECT_FALSE(is_protected_path(file, ObjectKind::file, facts.facts));
    EXPECT_EQ(facts.security.assign_path(file, L"O:BAD:P(A;;FA;;;SY)(A;;GR;;;BU)"), 0u);
    EXPECT_TRUE(is_protected_path(file, ObjectKind::file, facts.facts));
    // A second link to the image refuses it.
    const std::wstring link = join_path(folder, L"link.exe");
    if (CreateHardLinkW(link.c_str(), file.c_str(), nullptr)) {
        EXPECT_FALSE(is_protected_path(file, ObjectKind::file, facts.facts));
        DeleteFileW(link.c_str());
    }
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST_F(PortableFixture, ReportsItsRunAndPassesWithRecordedDescriptors) {
    ASSERT_EQ(run(image_, L"--report \"" + out_ + L"\"", 20000), 0u);
    const std::string report = read_text(out_);
    EXPECT_NE(report.find("runId=" + narrow(run_id_) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("root=" + narrow(root_) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("expectedImage=" + narrow(image_) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("expected=1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("real=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("portable=1\nstage=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("runtimeLocation=ok\n"), std::string::npos) << report;
    EXPECT_NE(report.find("realRuntimeLocation=resume_installation_protection\n"), std::string::npos) << report;
    const std::size_t waited_at = report.find("noBroker=");
    ASSERT_NE(waited_at, std::string::npos) << report;
    const int waited_ms = std::atoi(report.c_str() + waited_at + 9);
    EXPECT_GE(waited_ms, 2400) << report;
    EXPECT_LT(waited_ms, 4000) << report;
}

TEST_F(PortableFixture, HostClientConnectsToTheBrokerWithTheTestFacts) {
    const UniqueKernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, (L"Local\\VLNUacFixtureReady-" + run_id_).c_str()));
    HANDLE server_process = nullptr;
    ASSERT_EQ(run(image_, L"--serve", 0, &server_process), 0u);
    const UniqueKernelHandle server(server_process);
    ASSERT_EQ(WaitForSingleObject(ready.get(), 20000), WAIT_OBJECT_0);
    ASSERT_EQ(run(image_, L"--connect \"" + out_ + L"\"", 30000), 0u);
    const std::string report = read_text(out_);
    EXPECT_NE(report.find("userSession=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nconnected=1\n"), std::string::npos) << report;
    EXPECT_NE(report.find(R"(reply={"desktop":"uac","jpegBase64":"AAAA","monitorIndex":0,"ok":true,"reason":"ok","win32Error":0})"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("real=0\n"), std::string::npos) << report;
    EXPECT_EQ(WaitForSingleObject(server.get(), 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(server.get(), &code);
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace qor::uac

namespace qor::uac {
namespace {

TEST(Installation, ResumedHostTakesProgramFilesFromItsVerifiedState) {
    using host::reboot::root229::Verified;
    host::reboot::root229::Verified::State state;
    // This very process stands for the still-running service.
    state.serviceProcess = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(state.serviceProcess, nullptr);
    struct HeldHandle : Verified::Proof {
        explicit HeldHandle(HANDLE h) : process(h) {}
        UniqueKernelHandle process;
    };
    state.proof = std::make_unique<HeldHandle>(state.serviceProcess);
    state.programFiles = L"D:\\Verified Program Files";
    state.processId = GetCurrentProcessId();
    state.creationTime = host::reboot::root229::process_creation_time(GetCurrentProcess());
    state.serviceCreationTime = state.creationTime;
    state.valid = true;
    ASSERT_TRUE(Verified::install(std::move(state)));
    EXPECT_EQ(installation_root(), L"D:\\Verified Program Files\\VLN Remote Support");
    EXPECT_EQ(portable_run_id(), L"");
    Verified::reset();
    EXPECT_EQ(installation_root(), join_path(program_files_folder(), kInstalledFolderName));
}

TEST(Installation, UsableSessionsThroughTheSeam) {
    // Wine stubs the WTS session queries: the real answer is a refusal.
    Failure real;
    EXPECT_FALSE(session_usable(1, &real));
    EXPECT_EQ(real.reason.rfind("session_", 0), 0u) << real.reason;

    testing::TestTrustFacts facts;
    facts.sessions.set(1, SessionInfo{232, 1, 0, 1});
    facts.sessions.set(2, SessionInfo{232, 1, 0, 0});
    Failure failure;
    EXPECT_TRUE(session_usable(1, &failure, facts.facts));
    EXPECT_FALSE(session_usable(2, &failure, facts.facts));
    EXPECT_EQ(failure.reason, "session_locked");
    EXPECT_FALSE(session_usable(3, &failure, facts.facts));
    EXPECT_EQ(failure.reason, "session_query_failed");
    EXPECT_EQ(failure.win32_error, 2u);
}

}  // namespace
}  // namespace qor::uac
