#include "reboot/record_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "foundation/unique_handle.h"
#include "reboot/runtime_checks.h"
#include "reboot/prepared_run_testing.h"
#include "reboot/sample_lease_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot {
namespace {

const std::wstring kRunId = L"0123456789abcdef0123456789abcdef";

std::string read_bytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run folder in the temporary folder, its records protected through the
// recording security reader (Wine stores no descriptors).
class RecordFiles : public ::testing::Test {
protected:
    void SetUp() override {
        run_.root = testing::temporary_path(L"vln-run-");
        run_.runId = kRunId;
        ASSERT_TRUE(CreateDirectoryW(run_.root.c_str(), nullptr));
    }
    void TearDown() override {
        for (const wchar_t* name : {kOriginFileName, kHoldFileName, kLeaseFileName, L"VLN-Host.exe", L"other.bin",
                                    L"link.bin", L"reboot-lease.bin.new"}) {
            DeleteFileW(run_.file(name).c_str());
        }
        RemoveDirectoryW(run_.file(L"folder.bin").c_str());
        RemoveDirectoryW(run_.root.c_str());
    }
    bool write(const wchar_t* name, std::string_view bytes, bool replace) {
        return write_protected_file(run_.file(name), bytes.data(), static_cast<std::uint32_t>(bytes.size()), replace,
                                    facts_.facts);
    }

    RunLocation run_;
    uac::testing::TestTrustFacts facts_;
};

TEST_F(RecordFiles, NewReplacedAndDeletedRecords) {
    // Made first: the recording reader keys descriptors by file identity,
    // which the file system reuses for a file made after one was replaced.
    { std::ofstream(run_.file(L"other.bin").c_str()) << "plain"; }
    EXPECT_FALSE(write(kHoldFileName, "second", true)) << "replacing a missing record";
    EXPECT_EQ(GetFileAttributesW(run_.file(kHoldFileName).c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_TRUE(write(kHoldFileName, "first record", false));
    EXPECT_FALSE(write(kHoldFileName, "other", false)) << "a new record over an existing one";
    EXPECT_EQ(read_bytes(run_.file(kHoldFileName)), "first record");

    ASSERT_TRUE(write(kHoldFileName, "short", true));
    EXPECT_EQ(read_bytes(run_.file(kHoldFileName)), "short") << "cut to the new length";
    EXPECT_EQ(GetFileAttributesW(run_.file(L"reboot-hold.bin.new").c_str()), INVALID_FILE_ATTRIBUTES);

    // A file nobody protected is neither replaced nor deleted.
    EXPECT_FALSE(write(L"other.bin", "x", true));
    EXPECT_FALSE(delete_protected_file(run_.file(L"other.bin"), facts_.facts));
    EXPECT_EQ(read_bytes(run_.file(L"other.bin")), "plain");

    EXPECT_TRUE(delete_protected_file(run_.file(kHoldFileName), facts_.facts));
    EXPECT_EQ(GetFileAttributesW(run_.file(kHoldFileName).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(delete_protected_file(run_.file(kHoldFileName), facts_.facts)) << "already gone";
    EXPECT_FALSE(delete_protected_file(run_.root + L"\\missing\\reboot-hold.bin", facts_.facts));
}

std::uint64_t file_index(const std::wstring& path) {
    const UniqueKernelHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return 0;
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

// A rewrite keeps the very file: a second file and a rename would leave a
// name the clean-ups do not know after a crash, and give the record up to
// other writers between the two steps.
TEST_F(RecordFiles, ARecordIsRewrittenInPlace) {
    ASSERT_TRUE(write(kLeaseFileName, "the prepared record", false));
    const std::uint64_t before = file_index(run_.file(kLeaseFileName));
    ASSERT_NE(before, 0u);
    { std::ofstream(run_.file(L"reboot-lease.bin.new").c_str()) << "not ours"; }

    ASSERT_TRUE(write(kLeaseFileName, "armed", true));
    EXPECT_EQ(file_index(run_.file(kLeaseFileName)), before);
    EXPECT_EQ(read_bytes(run_.file(kLeaseFileName)), "armed");
    EXPECT_EQ(read_bytes(run_.file(L"reboot-lease.bin.new")), "not ours") << "a file beside it is not touched";

    // The writer shares the record with nobody, not even with a reader that
    // would share everything with it.
    const UniqueKernelHandle reader(CreateFileW(run_.file(kLeaseFileName).c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(write(kLeaseFileName, "host started", true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(RecordFiles, OriginReaderStages) {
    OriginRecord origin{};
    FileCheckFailure failure;
    EXPECT_FALSE(read_origin_record(run_.file(kOriginFileName), origin, &failure, facts_.facts));
    EXPECT_EQ(failure.stage, 1u);
    EXPECT_EQ(failure.win32Error, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(write(kOriginFileName, std::string(481, 'x'), false));
    EXPECT_FALSE(read_origin_record(run_.file(kOriginFileName), origin, &failure, facts_.facts));
    EXPECT_EQ(failure.stage, 9u);
    EXPECT_EQ(failure.win32Error, 13u);
    EXPECT_EQ(GetLastError(), 13u);
    ResumeFailure resume;
    EXPECT_FALSE(load_origin_record_at(run_, origin, &resume, facts_.facts));
    EXPECT_STREQ(resume.reason, "resume_origin_size");

    // A second link to the record: refused before anything is read.
    ASSERT_TRUE(write(L"other.bin", std::string(480, '\0'), false));
    ASSERT_TRUE(CreateHardLinkW(run_.file(L"link.bin").c_str(), run_.file(L"other.bin").c_str(), nullptr));
    EXPECT_FALSE(read_origin_record(run_.file(L"other.bin"), origin, &failure, facts_.facts));
    EXPECT_EQ(failure.stage, 3u);
    EXPECT_FALSE(delete_protected_file(run_.file(L"link.bin"), facts_.facts));
    DeleteFileW(run_.file(L"link.bin").c_str());

    // A folder where the record belongs.
    ASSERT_TRUE(CreateDirectoryW(run_.file(L"folder.bin").c_str(), nullptr));
    ASSERT_EQ(facts_.security.assign_path(run_.file(L"folder.bin"), kRecordFileSddl), 0u);
    EXPECT_FALSE(read_origin_record(run_.file(L"folder.bin"), origin, &failure, facts_.facts));
    EXPECT_EQ(failure.stage, 1u) << "a folder does not open as a file";

    // 480 zero bytes are read, then refused by the validator.
    EXPECT_TRUE(read_origin_record(run_.file(L"other.bin"), origin, &failure, facts_.facts));
    DeleteFileW(run_.file(kOriginFileName).c_str());
    ASSERT_TRUE(write(kOriginFileName, std::string(480, '\0'), false));
    EXPECT_FALSE(load_origin_record_at(run_, origin, &resume, facts_.facts));
    EXPECT_STREQ(resume.reason, "resume_origin_record");
    EXPECT_EQ(resume.win32Error, 13u);
}

LeaseRecord make_lease(const std::string& host_digest) {
    std::array<std::string, kRuntimeFileCount> digests;
    digests.fill(std::string(64, 'd'));
    digests[0] = host_digest;
    return testing::sample_lease(kRunId, digests);
}

TEST_F(RecordFiles, LeaseSealedForTheMachineAndTheRun) {
    ASSERT_TRUE(write(L"VLN-Host.exe", "MZ the program", false));
    const std::string digest = file_sha256_hex(run_.file(L"VLN-Host.exe"), facts_.facts);
    ASSERT_EQ(digest.size(), 64u);
    const LeaseRecord lease = make_lease(digest);
    ASSERT_TRUE(lease.valid(std::u16string(kRunId.begin(), kRunId.end())));

    ASSERT_TRUE(write_lease(lease, false, run_, facts_.facts)) << GetLastError();
    const std::string sealed = read_bytes(run_.file(kLeaseFileName));
    EXPECT_EQ(sealed.find("fedcba9876543210"), std::string::npos) << "the plain lease is not on disk";
    LeaseRecord read{};
    ASSERT_TRUE(read_lease(read, run_, facts_.facts));
    EXPECT_EQ(std::memcmp(&read, &lease, sizeof lease), 0);

    // Another run's entropy does not open it.
    RunLocation other = run_;
    other.runId = L"0123456789abcdef0123456789abcdee";
    EXPECT_FALSE(read_lease(read, other, facts_.facts));

    // A changed program file no longer matches the lease's digest.
    ASSERT_TRUE(write(L"VLN-Host.exe", "MZ another program", true));
    EXPECT_FALSE(read_lease(read, run_, facts_.facts));
    ASSERT_TRUE(write(L"VLN-Host.exe", "MZ the program", true));
    ASSERT_TRUE(read_lease(read, run_, facts_.facts));

    // A tampered blob is refused.
    std::string tampered = sealed;
    tampered[tampered.size() / 2] ^= 0x01;
    ASSERT_TRUE(write(kLeaseFileName, tampered, true));
    EXPECT_FALSE(read_lease(read, run_, facts_.facts));

    // Replacing keeps a valid sealed lease in the same protected file.
    LeaseRecord armed = lease;
    armed.hold.state = 1;
    ASSERT_TRUE(write_lease(armed, true, run_, facts_.facts));
    ASSERT_TRUE(read_lease(read, run_, facts_.facts));
    EXPECT_EQ(read.hold.state, 1u);
}

TEST_F(RecordFiles, DigestOfAnEmptyOrUnprotectedFileIsEmpty) {
    ASSERT_TRUE(write(L"other.bin", "", false));
    EXPECT_EQ(file_sha256_hex(run_.file(L"other.bin"), facts_.facts), "");
    { std::ofstream(run_.file(L"VLN-Host.exe").c_str()) << "abc"; }
    EXPECT_EQ(file_sha256_hex(run_.file(L"VLN-Host.exe"), facts_.facts), "") << "nobody protected it";
    ASSERT_EQ(facts_.security.assign_path(run_.file(L"VLN-Host.exe"), kRecordFileSddl), 0u);
    EXPECT_EQ(file_sha256_hex(run_.file(L"VLN-Host.exe"), facts_.facts),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // With Wine's own answers nothing counts as protected.
    EXPECT_EQ(file_sha256_hex(run_.file(L"VLN-Host.exe")), "");
}

TEST(RuntimeChecks, NamesAndServiceConfiguration) {
    EXPECT_EQ(resume_service_name(kRunId), L"VLNRebootResume0123456789abcdef0123456789abcdef");
    const std::wstring line = resume_service_command_line(L"C:\\Program Files\\VLN Remote Support Portable\\" + kRunId);
    EXPECT_EQ(line, L"\"C:\\Program Files\\VLN Remote Support Portable\\" + kRunId + L"\\VLN-Host.exe\" --reboot-service");
    struct Case {
        ServiceConfigView config;
        bool demand;
        bool ok;
        const char* why;
    } cases[] = {
        {{line.c_str(), L"LocalSystem", 16, 3}, true, true, "demand start"},
        {{line.c_str(), L".\\localsystem", 16, 2}, false, true, "automatic start, account's case"},
        {{line.c_str(), L"LocalSystem", 16, 2}, true, false, "automatic where demand is asked"},
        {{line.c_str(), L"NT AUTHORITY\\LocalService", 16, 3}, true, false, "another account"},
        {{line.c_str(), L"LocalSystem", 32, 3}, true, false, "shared process"},
        {{L"\"C:\\x\\VLN-Host.exe\" --reboot-service", L"LocalSystem", 16, 3}, true, false, "another binary"},
        {{nullptr, L"LocalSystem", 16, 3}, true, false, "no binary path"},
        {{line.c_str(), nullptr, 16, 3}, true, false, "no account"},
    };
    for (const Case& c : cases) EXPECT_EQ(resume_service_config_matches(c.config, line, c.demand), c.ok) << c.why;
}

TEST(RuntimeChecks, TokensAndLocation) {
    UniqueKernelHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    // Wine runs every process elevated (and reports logon id 0).
    EXPECT_TRUE(process_elevated());
    EXPECT_FALSE(token_not_elevated(token.get()));
    // An unreadable token never counts as a normal-rights one.
    EXPECT_FALSE(token_not_elevated(nullptr));
    EXPECT_EQ(token_logon_id(nullptr), 0u);

    uac::testing::TestTrustFacts facts;
    facts.sessions.set(3, {232, 1, 0, 1});
    facts.sessions.set(4, {232, 1, 0, 0});  // locked
    facts.sessions.set(5, {232, 1, 4, 1});  // disconnected
    EXPECT_TRUE(session_active(3, facts.facts));
    EXPECT_FALSE(session_active(4, facts.facts));
    EXPECT_FALSE(session_active(5, facts.facts));
    EXPECT_FALSE(session_active(6, facts.facts));

    // The test program is no portable run.
    RuntimeLocationFailure failure;
    EXPECT_FALSE(check_runtime_location(&failure, facts.facts));
    EXPECT_STREQ(failure.reason, "resume_runtime_shape");
    EXPECT_STREQ(runtime_location_reason(9), "resume_runtime_location");
}

}  // namespace
}  // namespace qor::host::reboot
