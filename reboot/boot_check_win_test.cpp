// The service's boot check on a prepared run folder with a scripted boot
// log: what it records for a new boot, for no restart, for a reservation
// that no longer holds, and how a failed query is retried or given up.
#include "reboot/resume_service.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "reboot/prepared_run_testing.h"

namespace qor::host::reboot {
namespace {

using Record = std::array<std::uint32_t, 4>;  // stage, result, error, detail

// The System log as a script of answers, the last one repeated.
class ScriptedBootLog final : public BootLog {
public:
    BootProof latest_boot_event() override { return BootProof::not_proven(); }
    BootProof boot_event_by_record_id(const BootIdentity&) override {
        ++asked;
        const BootProof answer = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }
    std::deque<BootProof> answers;
    int asked = 0;
};

class BootCheck : public testing::PreparedRun {
public:
    void SetUp() override {
        PreparedRun::SetUp();
        site_.run = run_;
    }
    std::optional<BootIdentity> check(std::deque<BootProof> answers) {
        boot_.answers = std::move(answers);
        records_.clear();
        return check_new_boot(lease_, site_, boot_, stop_.get(),
                              [this](std::uint32_t stage, std::uint32_t result, std::uint32_t error,
                                     std::uint32_t detail) { records_.push_back({stage, result, error, detail}); });
    }

    bool armed_ = true;
    LeaseCheckSite site_{{}, facts_.facts, [] { return true; }, [this] { return armed_; }, [] { return 1200; }};
    ScriptedBootLog boot_;
    UniqueKernelHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::vector<Record> records_;
};

constexpr BootIdentity kNewer{9, 10};  // the sample lease's boot is {5, 6}

TEST_F(BootCheck, ANewBootIsRecordedAndReturned) {
    const std::optional<BootIdentity> after = check({BootProof::found(kNewer)});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->recordId, kNewer.recordId);
    EXPECT_EQ(records_, (std::vector<Record>{{2, 1, 0, 2}}));
}

TEST_F(BootCheck, RefusalsAreRecordedAtTheirStage) {
    struct Case {
        const char* why;
        std::deque<BootProof> answers;
        std::vector<Record> records;
    } cases[] = {
        {"Windows did not restart", {BootProof::unchanged({5, 6})}, {{2, 2, 13, 0}}},
        {"the boot is not proven", {BootProof::not_proven()}, {{2, 2, 13, 0}}},
        {"a refused query is not retried", {BootProof::query_failed(5)}, {{2, 2, 5, 0}}},
        {"a failed query without an error", {BootProof{BootProofStatus::query_failed, 0, 0, 0}}, {{2, 2, 13, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(check(c.answers)) << c.why;
        EXPECT_EQ(records_, c.records) << c.why;
    }
}

TEST_F(BootCheck, AReservationThatNoLongerHoldsIsRefusedBeforeTheBootLogIsAsked) {
    armed_ = false;
    EXPECT_FALSE(check({BootProof::found(kNewer)}));
    EXPECT_EQ(records_, (std::vector<Record>{{3, 2, 13, 0}}));
    EXPECT_EQ(boot_.asked, 0);
}

TEST_F(BootCheck, ABusyLogIsAskedAgainAfterItsDelay) {
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(check({BootProof::query_failed(ERROR_NOT_READY), BootProof::found(kNewer)}));
    EXPECT_GE(GetTickCount64() - start, 450u) << "the first retry waits 500 ms";
    EXPECT_EQ(records_, (std::vector<Record>{{2, 0, 21, 0}, {2, 1, 0, 2}}));
    EXPECT_EQ(boot_.asked, 2);
}

TEST_F(BootCheck, AStopDuringTheRetryWaitCancelsTheStage) {
    SetEvent(stop_.get());
    EXPECT_FALSE(check({BootProof::query_failed(ERROR_NOT_READY), BootProof::found(kNewer)}));
    EXPECT_EQ(records_, (std::vector<Record>{{2, 0, 21, 0}, {2, 3, 1223, 0}}));
    EXPECT_EQ(boot_.asked, 1);
}

}  // namespace
}  // namespace qor::host::reboot
