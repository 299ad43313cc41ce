// The service's recheck of its lease before each step of the resume, on a
// prepared run folder: it holds only while the records on disk are this very
// armed lease and its origin, the service is armed, the window is open and
// the runtime files are the ones the lease names.
#include "reboot/resume_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "reboot/prepared_run_testing.h"

namespace qor::host::reboot {
namespace {

class LeaseRecheck : public testing::PreparedRun {
public:
    void SetUp() override {
        PreparedRun::SetUp();
        site_.run = run_;
    }
    void rewrite(const wchar_t* name, const void* bytes, std::uint32_t size) {
        ASSERT_TRUE(write_protected_file(run_.file(name), bytes, size, true, facts_.facts));
    }

    bool located_ = true;
    bool armed_ = true;
    std::uint64_t now_ = 1200;  // inside the sample lease's window [1000, 1600)
    LeaseCheckSite site_{{},
                         facts_.facts,
                         [this] { return located_; },
                         [this] { return armed_; },
                         [this] { return now_; }};
};

TEST_F(LeaseRecheck, HoldsOnlyForTheVeryArmedReservation) {
    struct Case {
        const char* why;
        void (*spoil)(LeaseRecheck&);
    } cases[] = {
        {"not the protected run folder", [](LeaseRecheck& t) { t.located_ = false; }},
        {"the service is no longer armed", [](LeaseRecheck& t) { t.armed_ = false; }},
        {"before the window", [](LeaseRecheck& t) { t.now_ = 999; }},
        {"at the window's end", [](LeaseRecheck& t) { t.now_ = 1600; }},
        {"the service's copy differs from the records",
         [](LeaseRecheck& t) { t.lease_.operatorName[0] = 'x'; }},
        {"the records moved back to prepared",
         [](LeaseRecheck& t) {
             LeaseRecord prepared = t.lease_;
             prepared.hold.state = static_cast<std::uint32_t>(HoldState::prepared);
             ASSERT_TRUE(write_lease(prepared, true, t.run_, t.facts_.facts));
             t.lease_ = prepared;
         }},
        {"another origin process",
         [](LeaseRecheck& t) {
             OriginRecord origin = t.lease_.origin;
             origin.processId += 1;
             t.rewrite(kOriginFileName, &origin, sizeof origin);
         }},
        {"the origin record is gone", [](LeaseRecheck& t) { DeleteFileW(t.run_.file(kOriginFileName).c_str()); }},
        {"a font changed",
         [](LeaseRecheck& t) {
             std::ofstream(t.run_.file(runtime_files[3].data()).c_str(), std::ios::binary) << "changed";
         }},
    };
    EXPECT_TRUE(lease_still_valid(lease_, site_)) << "the prepared run as it is";
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        located_ = armed_ = true;
        now_ = 1200;
        c.spoil(*this);
        EXPECT_FALSE(lease_still_valid(lease_, site_)) << c.why;
    }
}

}  // namespace
}  // namespace qor::host::reboot
