// The clean-up after a resume on a real run folder: which records it keeps
// for the customer, what stops it before anything is deleted, and that a
// finished run leaves no folder behind.
#include "reboot/resume_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "reboot/diagnostics_file.h"
#include "reboot/prepared_run_testing.h"

namespace qor::host::reboot {
namespace {

using testing::exists;
using testing::kPreparedRunId;

// The clean-up's site over the prepared run folder, with the answers about
// the rest of the machine as the test sets them.
class ResumeCleanup : public testing::PreparedRun {
public:
    void SetUp() override {
        PreparedRun::SetUp();
        site_.run = run_;
        site_.location_checked = [] { return true; };
        other_host_alive_ = false;
        broker_removed_ = true;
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
    bool untouched() const {
        for (const std::wstring_view file : runtime_files) {
            if (!exists(site_.run.file(file.data()))) return false;
        }
        return has(kOriginFileName) && has(kHoldFileName) && has(kLeaseFileName);
    }

    bool other_host_alive_ = false;
    bool broker_removed_ = true;
    CleanupSite site_{{},
                      facts_.facts,
                      nullptr,
                      [this](const std::wstring&) { return other_host_alive_; },
                      [this](const std::wstring&, const std::wstring& run_id) {
                          return broker_removed_ && run_id == kPreparedRunId;
                      }};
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
        // Any runtime file, the first and the last of the table included.
        {"VLN-Host.exe replaced since the preparation",
         [](ResumeCleanup& t) {
             std::ofstream(t.site_.run.file(runtime_files.front().data()).c_str(), std::ios::binary) << "foreign";
         }},
        {"a font changed since the preparation",
         [](ResumeCleanup& t) {
             std::ofstream(t.site_.run.file(runtime_files[4].data()).c_str(), std::ios::binary) << "changed";
         }},
        {"the last runtime file changed since the preparation",
         [](ResumeCleanup& t) {
             std::ofstream(t.site_.run.file(runtime_files.back().data()).c_str(), std::ios::binary) << "changed";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        record(18, kDiagnosticsCompleted);
        c.spoil(*this);
        cleanup_run_after_resume(lease_, site_);
        site_.run.runId = kPreparedRunId;
        EXPECT_TRUE(untouched());
        EXPECT_TRUE(has(kDiagnosticsFileName));
    }
}

}  // namespace
}  // namespace qor::host::reboot
