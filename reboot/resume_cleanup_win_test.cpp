// The clean-up after a resume on a real run folder: which records it keeps
// for the customer, what stops it before anything is deleted, and that a
// finished run leaves no folder behind.
#include "reboot/resume_service.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>

#include "reboot/diagnostics_file.h"
#include "reboot/runtime_checks.h"
#include "reboot/sample_lease_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot {
namespace {

const std::wstring kUser = L"S-1-5-21-1-2-3-1001";
const std::wstring kRunId = L"0123456789abcdef0123456789abcdef";

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A run folder as preparation leaves it: the eight protected runtime files,
// the origin record and the lease and hold, with a lease that names them.
class ResumeCleanup : public ::testing::Test {
public:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        site_.run.root = std::wstring(base) + L"vln-cleanup-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(GetTickCount64());
        site_.run.runId = kRunId;
        site_.location_checked = [] { return true; };
        other_host_alive_ = false;
        broker_removed_ = true;
        for (const wchar_t* folder : {L"", L"\\assets", L"\\assets\\fonts"}) {
            ASSERT_TRUE(CreateDirectoryW((site_.run.root + folder).c_str(), nullptr));
        }
        std::array<std::string, kRuntimeFileCount> digests;
        for (std::size_t i = 0; i < kRuntimeFileCount; ++i) {
            protect_new(runtime_files[i].data(), "runtime file " + std::to_string(i));
            digests[i] = file_sha256_hex(site_.run.file(runtime_files[i].data()), facts_.facts);
            ASSERT_EQ(digests[i].size(), 64u);
        }
        lease_ = testing::sample_lease(kRunId, digests);
        ASSERT_TRUE(lease_.valid(std::u16string(kRunId.begin(), kRunId.end())));
        const OriginRecord& o = lease_.origin;
        protect_new(kOriginFileName, std::string(reinterpret_cast<const char*>(&o), sizeof o));
        const HoldRecord& h = lease_.hold;
        protect_new(kHoldFileName, std::string(reinterpret_cast<const char*>(&h), sizeof h));
        protect_new(kLeaseFileName, "the sealed lease");
    }
    void TearDown() override {
        for (const wchar_t* name : {kOriginFileName, kHoldFileName, kLeaseFileName, kDiagnosticsFileName}) {
            DeleteFileW(site_.run.file(name).c_str());
        }
        for (const std::wstring_view file : runtime_files) DeleteFileW(site_.run.file(file.data()).c_str());
        for (const wchar_t* folder : {L"\\assets\\fonts", L"\\assets", L""}) {
            RemoveDirectoryW((site_.run.root + folder).c_str());
        }
    }
    void protect_new(const wchar_t* name, const std::string& bytes) {
        ASSERT_TRUE(write_protected_file(site_.run.file(name), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                         false, facts_.facts));
    }
    // The diagnostics record as the service writes it for the customer.
    void record(std::uint32_t stage, std::uint32_t result) {
        DiagnosticsSite diagnostics{site_.run, facts_.facts, [] { return true; },
                                    [this](OriginRecord& origin) {
                                        return load_origin_record_at(site_.run, origin, nullptr, facts_.facts);
                                    }};
        DiagnosticsLatch latch;
        record_diagnostics_at(diagnostics, latch, stage, result, 0, 0, 0);
        ASSERT_TRUE(exists(site_.run.file(kDiagnosticsFileName)));
    }
    bool has(const wchar_t* name) const { return exists(site_.run.file(name)); }
    bool untouched() const {
        for (const std::wstring_view file : runtime_files) {
            if (!exists(site_.run.file(file.data()))) return false;
        }
        return has(kOriginFileName) && has(kHoldFileName) && has(kLeaseFileName);
    }

    uac::testing::TestTrustFacts facts_;
    bool other_host_alive_ = false;
    bool broker_removed_ = true;
    CleanupSite site_{{},
                      facts_.facts,
                      nullptr,
                      [this](const std::wstring&) { return other_host_alive_; },
                      [this](const std::wstring&, const std::wstring& run_id) {
                          return broker_removed_ && run_id == kRunId;
                      }};
    LeaseRecord lease_{};
};

TEST_F(ResumeCleanup, TheDiagnosticsRecordDecidesWhatTheCustomerKeeps) {
    constexpr std::uint32_t kNoRecord = 99, kUnreadable = 98;
    struct Case {
        const char* why;
        std::uint32_t result;
        bool kept;
    } cases[] = {
        {"completed", kDiagnosticsCompleted, false}, {"cancelled", kDiagnosticsCancelled, false},
        {"failed", 2, true},                         {"window expired", 4, true},
        {"in progress", 0, true},                    {"no record", kNoRecord, false},
        {"a record that cannot be read", kUnreadable, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        if (c.result == kUnreadable) {
            std::ofstream(site_.run.file(kDiagnosticsFileName).c_str(), std::ios::binary) << "not a record";
        } else if (c.result != kNoRecord) {
            record(18, c.result);
        }
        cleanup_run_after_resume(lease_, site_);
        for (const std::wstring_view file : runtime_files) EXPECT_FALSE(exists(site_.run.file(file.data())));
        EXPECT_FALSE(has(kLeaseFileName));
        EXPECT_FALSE(has(kHoldFileName));
        EXPECT_FALSE(exists(site_.run.file(L"assets")));
        EXPECT_EQ(has(kOriginFileName), c.kept);
        EXPECT_EQ(has(kDiagnosticsFileName), c.kept && c.result != kNoRecord);
        EXPECT_EQ(exists(site_.run.root), c.kept) << "the run folder stays only for the kept records";
    }
}

TEST_F(ResumeCleanup, NothingIsDeletedWhileTheRunIsInUseOrChanged) {
    struct Case {
        const char* why;
        void (*spoil)(ResumeCleanup&);
    } cases[] = {
        {"another host of the run runs", [](ResumeCleanup& t) { t.other_host_alive_ = true; }},
        {"the broker service stays", [](ResumeCleanup& t) { t.broker_removed_ = false; }},
        {"not the protected run folder", [](ResumeCleanup& t) { t.site_.location_checked = [] { return false; }; }},
        {"another run's lease", [](ResumeCleanup& t) { t.site_.run.runId[0] = L'f'; }},
        {"a font changed since the preparation",
         [](ResumeCleanup& t) {
             std::ofstream(t.site_.run.file(runtime_files[4].data()).c_str(), std::ios::binary) << "changed";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        record(18, kDiagnosticsCompleted);
        c.spoil(*this);
        cleanup_run_after_resume(lease_, site_);
        site_.run.runId = kRunId;
        EXPECT_TRUE(untouched());
        EXPECT_TRUE(has(kDiagnosticsFileName));
    }
}

}  // namespace
}  // namespace qor::host::reboot
