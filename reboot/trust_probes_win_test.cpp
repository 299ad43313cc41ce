#include "reboot/trust_probes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "reboot/protected_handle.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot::root229 {
namespace {

constexpr std::uint32_t code(Reason r) { return static_cast<std::uint32_t>(r); }

TEST(TrustFailure, FirstFailureWinsAndTheScopeSettlesIt) {
    std::thread([] { EXPECT_EQ(failure().reason, 0u) << "a thread that never ran a check"; }).join();

    EXPECT_FALSE(run_check(CheckMode::root, [] {
        fail_with(Reason::image_open, 2);
        return fail_policy(Reason::image_protection);
    }));
    EXPECT_EQ(failure().reason, code(Reason::image_open));
    EXPECT_EQ(failure().win32Error, 2u);
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_image_open");

    EXPECT_FALSE(run_check(CheckMode::service_peer, [] { return false; }));
    EXPECT_EQ(failure().reason, 1u);
    EXPECT_EQ(failure().win32Error, 1338u);
    EXPECT_STREQ(failure_reason_name(), "resume_service_peer_unexpected");

    EXPECT_FALSE(run_check(CheckMode::service_peer, [] { return fail_policy(Reason::pipe_server_session); }));
    EXPECT_STREQ(failure_reason_name(), "resume_service_peer_pipe_server_session");
    EXPECT_FALSE(run_check(CheckMode::root, [] { return fail_policy(Reason::pipe_server_session); }));
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_pipe_server_session");

    EXPECT_TRUE(run_check(CheckMode::candidate, [] { return true; }));
    EXPECT_EQ(failure().reason, 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_STREQ(failure_reason_name(), "resume_root_check_unexpected");

    EXPECT_FALSE(run_check(CheckMode::publish, []() -> bool { throw std::bad_alloc(); }));
    EXPECT_EQ(failure().reason, 53u);
    EXPECT_EQ(failure().win32Error, 8u);
    EXPECT_FALSE(run_check(CheckMode::publish, []() -> bool { throw std::runtime_error("x"); }));
    EXPECT_EQ(failure().reason, 54u);
    EXPECT_EQ(failure().win32Error, 13u);

    // Outside a scope nothing is recorded; the service-side record is its own.
    fail_policy(Reason::scm_open);
    EXPECT_EQ(failure().reason, 54u);
    EXPECT_FALSE(run_check(CheckMode::root_binding, [] { return fail_from_file_check({3, 13}, Reason::image_protection); }));
    EXPECT_EQ(failure().reason, 14u);
    EXPECT_EQ(failure().win32Error, 1338u);
    EXPECT_FALSE(run_check(CheckMode::root, [] { return fail_from_file_check({1, 2}, Reason::origin_read); }));
    EXPECT_EQ(failure().reason, 40u);
    EXPECT_EQ(failure().win32Error, 2u);
}

class TrustProbes : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        folder_ = normalize_final_path(base) + L"\\vln-probes-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        image_ = folder_ + L"\\VLN-Host.exe";
        { std::ofstream(image_.c_str()) << "MZ"; }
    }
    void TearDown() override {
        DeleteFileW((folder_ + L"\\link.exe").c_str());
        DeleteFileW(image_.c_str());
        RemoveDirectoryW(folder_.c_str());
    }
    std::wstring folder_, image_;
    uac::testing::TestTrustFacts facts_;
};

TEST_F(TrustProbes, ImagesAndFoldersAreOpenedAsThemselves) {
    ASSERT_EQ(facts_.security.assign_path(image_, L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200A9;;;BU)"), 0u);
    const std::wstring final = [&] {
        const UniqueKernelHandle probe(CreateFileW(image_.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, 0, nullptr));
        return final_path(probe.get());
    }();
    ASSERT_FALSE(final.empty());
    {
        const CheckScope scope(CheckMode::root);
        UniqueKernelHandle image = open_image(final, facts_.facts);
        EXPECT_TRUE(image) << failure_reason_name();
    }
    // Wine's own answers: no stored descriptor, so the image is unprotected.
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return static_cast<bool>(open_image(final)); }));

    // The folder opens with a trailing backslash and in another case.
    EXPECT_TRUE(run_check(CheckMode::root, [&] { return static_cast<bool>(open_directory(final.substr(0, final.rfind(L'\\')) + L"\\")); }))
        << failure_reason_name();
    std::wstring upper = final.substr(0, final.rfind(L'\\'));
    CharUpperW(upper.data());
    EXPECT_TRUE(run_check(CheckMode::root, [&] { return static_cast<bool>(open_directory(upper)); }));

    // A file where a folder belongs, a folder where a file belongs.
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return static_cast<bool>(open_directory(final)); }));
    EXPECT_EQ(failure().reason, code(Reason::file_identity_policy));
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return static_cast<bool>(open_image(folder_, facts_.facts)); }));
    EXPECT_EQ(failure().reason, code(Reason::image_open));

    // A second link to the image.
    ASSERT_TRUE(CreateHardLinkW((folder_ + L"\\link.exe").c_str(), image_.c_str(), nullptr));
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return static_cast<bool>(open_image(final, facts_.facts)); }));
    EXPECT_EQ(failure().reason, code(Reason::file_identity_policy));
    EXPECT_EQ(failure().win32Error, 1338u);
}

TEST_F(TrustProbes, InstalledFoldersMayBeTrustedInstallersButRecordFilesNot) {
    const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    ASSERT_EQ(facts_.security.assign_path(folder_, L"O:" + ti + L"D:P(A;OICI;FA;;;" + ti + L")"), 0u);
    const UniqueKernelHandle folder(CreateFileW(folder_.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    EXPECT_TRUE(run_check(CheckMode::root, [&] { return check_object_security(folder.get(), facts_.facts); }));
    FileCheckFailure stage;
    EXPECT_FALSE(is_protected_handle(folder.get(), true, &stage, facts_.facts));
    EXPECT_EQ(stage.stage, 6u);
    ASSERT_EQ(facts_.security.assign_path(folder_, L"O:BAD:P(A;;FA;;;SY)(A;;0x4;;;BU)"), 0u);
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return check_object_security(folder.get(), facts_.facts); }));
    EXPECT_EQ(failure().reason, code(Reason::security_policy));
}

TEST(TrustProcessProbes, EndedProcessesAndSessions) {
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION started{};
    wchar_t command[] = L"cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &started));
    const UniqueKernelHandle process(started.hProcess), thread(started.hThread);
    WaitForSingleObject(process.get(), 10000);
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return process_alive(process.get()); }));
    EXPECT_EQ(failure().reason, code(Reason::process_alive));
    EXPECT_EQ(failure().win32Error, 1338u);
    EXPECT_TRUE(run_check(CheckMode::root, [&] { return process_alive(GetCurrentProcess()) && creation_time(GetCurrentProcess()) != 0; }));
    EXPECT_FALSE(run_check(CheckMode::root, [] { return process_alive(nullptr); }));

    uac::testing::TestTrustFacts facts;
    facts.sessions.set(2, {232, 1, 0, 0});
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return interactive_session(2, facts.facts); }));
    EXPECT_EQ(failure().reason, code(Reason::interactive_session_policy));
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return interactive_session(9, facts.facts); }));
    EXPECT_EQ(failure().reason, code(Reason::interactive_session_query));

    UniqueKernelHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    EXPECT_TRUE(run_check(CheckMode::root, [&] { return token_user_sid_text(token.get()).rfind(L"S-1-", 0) == 0; }));
    EXPECT_FALSE(run_check(CheckMode::root, [&] { return !token_user_sid_text(nullptr).empty(); }));
    EXPECT_EQ(failure().reason, code(Reason::token_user_query));
}

TEST(TrustFinalPath, NormalForm) {
    EXPECT_EQ(normalize_final_path(L"\\\\?\\C:\\x\\\\"), L"C:\\x");
    EXPECT_EQ(normalize_final_path(L"\\\\?\\C:\\"), L"C:\\");
    EXPECT_EQ(normalize_final_path(L"\\\\?\\UNC\\server\\share"), L"UNC\\server\\share");
}

}  // namespace
}  // namespace qor::host::reboot::root229
