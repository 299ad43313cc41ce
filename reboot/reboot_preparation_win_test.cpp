#include "reboot/reboot_preparation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <fstream>
#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/ended_process_testing.h"
#include "reboot/resume_stops.h"
#include "reboot/runtime_checks.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot {
namespace {

const std::wstring kUser = L"S-1-5-21-1-2-3-1001";
constexpr std::uint64_t kNow = 1767000000;

// The System log as a script: one newest boot, and a restart moves it on.
class ScriptedBootLog final : public BootLog {
public:
    BootProof latest_boot_event() override { return BootProof::found(newest); }
    BootProof boot_event_by_record_id(const BootIdentity& recorded) override {
        return relate_boot_events(
            recorded, [&] { return recorded.recordId <= newest.recordId ? BootProof::found(recorded) : BootProof::query_failed(259); },
            [&] { return latest_boot_event(); });
    }
    void advance() { newest = {newest.recordId + 3, newest.timeCreated + 10'000'000}; }
    BootIdentity newest{7000, 0x01DB000000000000ull};
};

class RecordingRestart final : public SystemRestart {
public:
    bool request_restart(const wchar_t* message) override {
        messages.push_back(message);
        return accept;
    }
    std::vector<std::wstring> messages;
    bool accept = true;
};

std::wstring unique_run_id() {
    wchar_t text[33];
    swprintf(text, 33, L"%08lx%08lx%016llx", GetCurrentProcessId(), GetTickCount(),
             static_cast<unsigned long long>(GetTickCount64() * 2654435761ull));
    return text;
}

class Preparation : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        site_.run.runId = unique_run_id();
        site_.run.root = std::wstring(base) + L"vln-prep-" + site_.run.runId;
        ASSERT_TRUE(CreateDirectoryW(site_.run.root.c_str(), nullptr));
        CreateDirectoryW(site_.run.file(L"assets").c_str(), nullptr);
        CreateDirectoryW(site_.run.file(L"assets\\fonts").c_str(), nullptr);
        const std::wstring folder_sddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
        for (const wchar_t* folder : {L"", L"\\assets", L"\\assets\\fonts"}) {
            ASSERT_EQ(facts_.security.assign_path(site_.run.root + folder, folder_sddl), 0u);
        }
        for (const std::wstring_view file : runtime_files) make_file(file.data(), "content of " + std::to_string(file.size()));
        OriginRecord origin{};
        std::memcpy(origin.magic, "VORIGIN1", 8);
        origin.version = 1;
        origin.size = 480;
        std::copy(site_.run.runId.begin(), site_.run.runId.end(), origin.runId);
        std::copy(kUser.begin(), kUser.end(), origin.userSid);
        origin.windowsSessionId = 1, origin.processId = 44, origin.creationTime = 55, origin.logonId = 66;
        ASSERT_TRUE(write_protected_file(site_.run.file(kOriginFileName), &origin, sizeof origin, false, facts_.facts));

        grant_.rebootId = "fedcba9876543210fedcba9876543210";
        grant_.sessionId = "session-1";
        grant_.operatorId = "operator-1";
        grant_.supportId = "123-456";
        grant_.operatorName = "상담원";
        grant_.resumeToken = std::string(64, 'a');
        grant_.deviceId = std::string(64, 'b');
        grant_.deviceSecret = std::string(64, 'c');
        grant_.notAfter = kNow + 900;
    }
    void TearDown() override {
        remove_resume_service(false, site_);
        for (const wchar_t* name : {kHoldFileName, kLeaseFileName, kOriginFileName}) DeleteFileW(site_.run.file(name).c_str());
        for (const std::wstring_view file : runtime_files) DeleteFileW(site_.run.file(file.data()).c_str());
        RemoveDirectoryW(site_.run.file(L"assets\\fonts").c_str());
        RemoveDirectoryW(site_.run.file(L"assets").c_str());
        RemoveDirectoryW(site_.run.root.c_str());
    }
    void make_file(const wchar_t* relative, const std::string& content) {
        const std::wstring path = site_.run.file(relative);
        { std::ofstream(path.c_str(), std::ios::binary) << content; }
        ASSERT_EQ(facts_.security.assign_path(path, L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
    }
    bool exists(const wchar_t* name) { return GetFileAttributesW(site_.run.file(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    UniqueService open_service(DWORD access) {
        static UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        return UniqueService(OpenServiceW(manager.get(), resume_service_name(site_.run.runId).c_str(), access));
    }
    std::uint32_t start_type() {
        const UniqueService service = open_service(SERVICE_QUERY_CONFIG);
        DWORD needed = 0;
        QueryServiceConfigW(service.get(), nullptr, 0, &needed);
        std::vector<std::uint8_t> buffer(needed);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        return QueryServiceConfigW(service.get(), config, needed, &needed) ? config->dwStartType : 0xFFFFFFFF;
    }

    uac::testing::TestTrustFacts facts_;
    ScriptedBootLog boot_;
    RecordingRestart restart_;
    std::vector<std::array<std::uint32_t, 4>> diagnostics_;
    bool elevated_ = true;
    RebootSite site_{{},
                     facts_.facts,
                     boot_,
                     restart_,
                     [this] { return elevated_; },
                     [this](OriginRecord& o) {
                         ResumeFailure f;
                         return load_origin_record_at(site_.run, o, &f, facts_.facts);
                     },
                     [] { return kNow; },
                     [this](std::uint32_t s, std::uint32_t r, std::uint32_t e, std::uint32_t d) {
                         diagnostics_.push_back({s, r, e, d});
                     }};
    Grant grant_;
    std::string reason_;
};

TEST_F(Preparation, PrepareArmRestartAndCancel) {
    ASSERT_TRUE(prepare(grant_, reason_, site_)) << reason_ << " " << GetLastError();
    EXPECT_TRUE(exists(kHoldFileName));
    EXPECT_TRUE(exists(kLeaseFileName));
    EXPECT_EQ(grant_.runId, site_.run.runId);
    EXPECT_EQ(grant_.userSid, kUser);
    EXPECT_EQ(grant_.notBefore, kNow);
    EXPECT_EQ(grant_.logonId, 66u);
    EXPECT_EQ(start_type(), static_cast<std::uint32_t>(SERVICE_DEMAND_START));
    EXPECT_TRUE(resume_service_config_ok(open_service(SERVICE_QUERY_CONFIG).get(), true,
                                         resume_service_command_line(site_.run.root)));
    ASSERT_FALSE(diagnostics_.empty());
    EXPECT_EQ(diagnostics_.back(), (std::array<std::uint32_t, 4>{3, 1, 0, 5}));
    LeaseRecord lease{};
    ASSERT_TRUE(read_lease(lease, site_.run, facts_.facts));
    EXPECT_EQ(lease.hold.state, 0u);
    EXPECT_EQ(lease.bootRecordId, boot_.newest.recordId);

    Grant again = grant_;
    EXPECT_FALSE(prepare(again, reason_, site_));
    EXPECT_EQ(reason_, "reboot_lease_already_exists");

    EXPECT_FALSE(arm_resume_service("00000000000000000000000000000000", reason_, site_));
    EXPECT_EQ(reason_, "reboot_lease_unavailable");
    ASSERT_TRUE(arm_resume_service(grant_.rebootId, reason_, site_)) << reason_;
    EXPECT_EQ(start_type(), static_cast<std::uint32_t>(SERVICE_AUTO_START));
    ASSERT_TRUE(read_lease(lease, site_.run, facts_.facts));
    EXPECT_EQ(lease.hold.state, 1u);
    HoldRecord hold{};
    std::ifstream(site_.run.file(kHoldFileName).c_str(), std::ios::binary).read(reinterpret_cast<char*>(&hold), sizeof hold);
    EXPECT_EQ(std::memcmp(&hold, &lease.hold, sizeof hold), 0) << "the hold file is the lease's hold";
    EXPECT_FALSE(arm_resume_service(grant_.rebootId, reason_, site_));
    EXPECT_EQ(reason_, "reboot_lease_unavailable") << "armed twice";

    // The restart goes to the seam, never to Windows; the seam's answer is
    // the result, and a process the site calls not elevated asks nothing.
    ASSERT_TRUE(restart_windows(reason_, site_)) << reason_;
    ASSERT_EQ(restart_.messages.size(), 1u);
    EXPECT_EQ(restart_.messages[0].substr(0, 5), L"벨노르 원");
    restart_.accept = false;
    EXPECT_FALSE(restart_windows(reason_, site_));
    EXPECT_EQ(reason_, "windows_restart_not_accepted");
    EXPECT_EQ(restart_.messages.size(), 2u);
    elevated_ = false;
    EXPECT_FALSE(restart_windows(reason_, site_));
    EXPECT_EQ(reason_, "restart_privilege_unavailable");
    EXPECT_EQ(restart_.messages.size(), 2u);
    elevated_ = true;

    ASSERT_TRUE(cancel_reservation(grant_.rebootId, reason_, site_)) << reason_;
    EXPECT_FALSE(exists(kHoldFileName));
    EXPECT_FALSE(exists(kLeaseFileName));
    EXPECT_TRUE(exists(kOriginFileName)) << "the origin record stays";
    EXPECT_FALSE(open_service(SERVICE_QUERY_STATUS));
    EXPECT_EQ(diagnostics_.back(), (std::array<std::uint32_t, 4>{19, 3, 0, 0}));
}

TEST_F(Preparation, RefusalsLeaveNothingBehind) {
    struct Case {
        const char* why;
        void (*spoil)(Grant&);
        const char* reason;
    } cases[] = {
        {"window of 901 s", [](Grant& g) { g.notAfter = kNow + 901; }, "invalid_reboot_lease"},
        {"window ends now", [](Grant& g) { g.notAfter = kNow; }, "invalid_reboot_lease"},
        {"support id without hyphen", [](Grant& g) { g.supportId = "1234567"; }, "invalid_reboot_lease"},
        {"name of 769 bytes", [](Grant& g) { g.operatorName = std::string(769, 'x'); }, "reboot_field_bounds"},
    };
    for (const Case& c : cases) {
        Grant g = grant_;
        c.spoil(g);
        EXPECT_FALSE(prepare(g, reason_, site_)) << c.why;
        EXPECT_EQ(reason_, c.reason) << c.why;
        EXPECT_FALSE(exists(kLeaseFileName)) << c.why;
    }

    // A missing font.
    DeleteFileW(site_.run.file(L"assets\\fonts\\NanumSquareB.ttf").c_str());
    Grant g = grant_;
    EXPECT_FALSE(prepare(g, reason_, site_));
    EXPECT_EQ(reason_, "protected_runtime_changed");
    EXPECT_FALSE(exists(kLeaseFileName));
    EXPECT_FALSE(exists(kHoldFileName));
    make_file(L"assets\\fonts\\NanumSquareB.ttf", "font");

    // A foreign service of the same name stays, and the records go.
    {
        const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
        const UniqueService foreign(CreateServiceW(manager.get(), resume_service_name(site_.run.runId).c_str(),
                                                   L"foreign", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\foreign.exe",
                                                   nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(foreign);
    }
    g = grant_;
    EXPECT_FALSE(prepare(g, reason_, site_));
    EXPECT_EQ(reason_, "temporary_boot_service_failed");
    EXPECT_FALSE(exists(kLeaseFileName));
    EXPECT_FALSE(exists(kHoldFileName));
    EXPECT_TRUE(open_service(SERVICE_QUERY_STATUS)) << "the foreign service is not deleted";
    EXPECT_FALSE(remove_resume_service(false, site_)) << "nor by the removal";
    {
        const UniqueService foreign = open_service(DELETE);
        DeleteService(foreign.get());
    }

    // Only a left-over lease still blocks a new reservation.
    { std::ofstream(site_.run.file(kLeaseFileName).c_str()) << "old"; }
    g = grant_;
    EXPECT_FALSE(prepare(g, reason_, site_));
    EXPECT_EQ(reason_, "reboot_lease_already_exists");
    DeleteFileW(site_.run.file(kLeaseFileName).c_str());
}

TEST_F(Preparation, ArmingAfterARestartOrCancellingWithoutAService) {
    ASSERT_TRUE(prepare(grant_, reason_, site_)) << reason_;
    boot_.advance();
    EXPECT_FALSE(arm_resume_service(grant_.rebootId, reason_, site_));
    EXPECT_EQ(reason_, "reboot_boot_proof_unavailable");
    EXPECT_EQ(GetLastError(), 13u);
    EXPECT_EQ(start_type(), static_cast<std::uint32_t>(SERVICE_DEMAND_START));

    ASSERT_TRUE(remove_resume_service(false, site_));
    ASSERT_TRUE(cancel_reservation(grant_.rebootId, reason_, site_)) << "a missing service counts as removed";
    EXPECT_FALSE(exists(kLeaseFileName));
    EXPECT_FALSE(cancel_reservation(grant_.rebootId, reason_, site_));
    EXPECT_EQ(reason_, "reboot_lease_unavailable");
}

// The resume service's stops against an armed reservation: what they say to
// the service manager and in which order, and what they remove.
struct StopLog {
    std::vector<std::string> steps;  // "pending", "withdrawn", "stopped <code>", "cleanup"
    std::vector<std::array<std::uint32_t, 5>> records;
};

ServiceStopSite stop_site(RebootSite& reboot, StopLog& log) {
    return {reboot,
            [&log](std::uint32_t state, std::uint32_t code) {
                log.steps.push_back(state == SERVICE_STOPPED ? "stopped " + std::to_string(code)
                                    : state == SERVICE_STOP_PENDING ? "pending"
                                                                     : "other");
            },
            [&log] { log.steps.push_back("withdrawn"); },
            [&log](const LeaseRecord&) { log.steps.push_back("cleanup"); },
            [&log](std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail,
                   std::uint32_t code) { log.records.push_back({stage, result, error, detail, code}); }};
}

TEST_F(Preparation, TheStopsRemoveTheServiceAndTheRecordsAndReportTheEnd) {
    const UniqueKernelHandle ended = testing::ended_process(7);  // a host that has ended
    ASSERT_TRUE(ended);
    const UniqueKernelHandle suspended = testing::suspended_process();  // a host never let run
    ASSERT_TRUE(suspended);
    using Steps = std::vector<std::string>;
    using Records = std::vector<std::array<std::uint32_t, 5>>;
    struct Case {
        const char* why;
        bool pre_logon;
        StartedHost host;
        Steps steps;
        Records records;
    } cases[] = {
        {"before the logon", true, {}, {"cleanup", "withdrawn", "stopped 13"}, {}},
        {"no host started", false, {}, {"pending", "cleanup", "withdrawn", "stopped 0"}, {}},
        {"the host still runs", false, {GetCurrentProcess(), false, true}, {"pending", "withdrawn", "stopped 0"}, {}},
        {"the host ended before its grant", false, {ended.get(), false, false},
         {"pending", "cleanup", "withdrawn", "stopped 0"}, {{12, 2, 1067, 256, 7}}},
        {"the host ended after its grant", false, {ended.get(), false, true},
         {"pending", "cleanup", "withdrawn", "stopped 0"}, {{14, 2, 1067, 256, 7}}},
        {"the host ended after its claim", false, {ended.get(), true, true},
         {"pending", "cleanup", "withdrawn", "stopped 0"}, {}},
        // Left suspended by a start that failed before ResumeThread (an
        // exception included): ended, so the run folder goes too.
        {"the host never ran", false, {suspended.get(), false, false, true},
         {"pending", "cleanup", "withdrawn", "stopped 0"}, {{12, 2, 1067, 256, 1067}}},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_TRUE(prepare(grant_, reason_, site_)) << reason_;
        ASSERT_TRUE(arm_resume_service(grant_.rebootId, reason_, site_)) << reason_;
        LeaseRecord lease{};
        ASSERT_TRUE(read_lease(lease, site_.run, facts_.facts));
        StopLog log;
        ServiceStopSite stops = stop_site(site_, log);
        if (c.pre_logon) {
            pre_logon_stop(stops, lease);
        } else {
            main_stop(stops, lease, c.host);
        }
        EXPECT_EQ(log.steps, c.steps) << c.why;
        EXPECT_EQ(log.records, c.records) << c.why;
        EXPECT_FALSE(open_service(SERVICE_QUERY_STATUS)) << c.why << ": the one-use service is gone";
        EXPECT_FALSE(exists(kLeaseFileName)) << c.why;
        EXPECT_FALSE(exists(kHoldFileName)) << c.why;
    }
    EXPECT_EQ(WaitForSingleObject(suspended.get(), 0), WAIT_OBJECT_0) << "the suspended host is gone";
    TerminateProcess(suspended.get(), 0);
}

}  // namespace
}  // namespace qor::host::reboot
