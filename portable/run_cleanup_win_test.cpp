#include "portable/run_cleanup_win.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "portable/launcher_failure.h"
#include "portable/launcher_identity.h"
#include "portable/run_cleanup_testing.h"
#include "portable/run_services_win.h"
#include "reboot/diagnostics_record.h"
#include "reboot/record_files.h"

namespace {

namespace fs = std::filesystem;
namespace rr = qor::host::reboot;
using portable_testing::FabricatedRun;

using portable_testing::failure_of;

const std::vector<std::wstring> everything_placed{
    L"OPENSSL_LICENSE.txt", L"VLN-Host.exe", L"assets", L"assets\\fonts",
    L"assets\\fonts\\FONT_NOTICE.txt", L"assets\\fonts\\NanumSquareB.ttf", L"assets\\fonts\\NanumSquareEB.ttf",
    L"assets\\fonts\\NanumSquareR.ttf", L"assets\\fonts\\OFL.txt", L"assets\\qorappicon.ico",
};

class RunCleanup : public ::testing::Test {
protected:
    void write_origin() {
        const rr::OriginRecord origin = portable_testing::origin_for(run.run_id);
        ASSERT_TRUE(run.write_record(L"reboot-origin.bin", &origin, sizeof origin));
    }
    void write_diagnostics(std::uint32_t result, std::uint32_t detail = 0) {
        const rr::DiagnosticsRecord record = rr::DiagnosticsRecord::make(7, result, 0, detail, 0);
        ASSERT_TRUE(run.write_record(L"reboot-diagnostics.bin", &record, sizeof record));
    }
    // A reservation in `state` whose window is [not_before, not_before + 600).
    void write_reservation(std::uint32_t state, std::uint64_t not_before) {
        write_origin();
        const rr::HoldRecord hold = portable_testing::hold_for(run.run_id, state, not_before);
        ASSERT_TRUE(run.write_record(L"reboot-hold.bin", &hold, sizeof hold));
        rr::LeaseRecord lease = portable_testing::lease_for(run.run_id, hold);
        ASSERT_TRUE(run.write_lease(lease));
    }
    void create_broker(const std::wstring& tail = L" --uac-service") {
        ASSERT_TRUE(run.create_service(run.broker_name(), run.quoted_host() + tail, SERVICE_DEMAND_START));
    }
    Failure cleanup_failure() { return failure_of([&] { cleanup_run(run.folder, run.run_id, run.facts); }); }

    FabricatedRun run;
};

TEST_F(RunCleanup, RemovesTheBrokerServiceEveryFileAndTheFolder) {
    run.place_all();
    write_origin();
    create_broker();
    EXPECT_TRUE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_FALSE(run.service_exists(run.broker_name()));
    EXPECT_FALSE(fs::exists(run.folder));
    // A second clean-up finds no run folder to pin.
    const Failure again = cleanup_failure();
    EXPECT_EQ(again.message, L"복귀 정리 경로를 고정하지 못했습니다.");
    EXPECT_EQ(again.code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RunCleanup, DiagnosticsOfAFailedStepKeepTheirTwoRecords) {
    struct Case {
        std::uint32_t result;
        bool kept;
    };
    for (const Case c : {Case{2, true}, Case{4, true}, Case{0, true}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(c.result);
        FabricatedRun one;
        one.place_all();
        const rr::OriginRecord origin = portable_testing::origin_for(one.run_id);
        ASSERT_TRUE(one.write_record(L"reboot-origin.bin", &origin, sizeof origin));
        const rr::DiagnosticsRecord record = rr::DiagnosticsRecord::make(19, c.result, 5, 0, 0);
        ASSERT_TRUE(one.write_record(L"reboot-diagnostics.bin", &record, sizeof record));
        EXPECT_TRUE(cleanup_run(one.folder, one.run_id, one.facts));
        if (c.kept) {
            EXPECT_EQ(one.remaining(), (std::vector<std::wstring>{L"reboot-diagnostics.bin", L"reboot-origin.bin"}));
            // Cleaning the kept folder again keeps them again.
            EXPECT_TRUE(cleanup_run(one.folder, one.run_id, one.facts));
            EXPECT_EQ(one.remaining().size(), 2u);
        } else {
            EXPECT_FALSE(fs::exists(one.folder));
        }
    }
}

TEST_F(RunCleanup, AnUnknownEntryStopsBeforeAnythingIsDeleted) {
    using Make = std::function<void(const fs::path&)>;
    const auto file = [](const wchar_t* name) { return Make([name](const fs::path& r) { std::ofstream(r / name) << "x"; }); };
    const wchar_t* unknown = L"알 수 없는 파일이 있어 임시 폴더를 보존했습니다. 자동으로 삭제하지 않습니다.";
    struct Case {
        const wchar_t* what;
        Make make;
        const wchar_t* message;
    };
    const std::vector<Case> cases{
        {L"a stray file", file(L"notes.txt"), unknown},
        {L"a folder beside the assets", [](const fs::path& r) { fs::create_directory(r / L"fonts"); }, unknown},
        // The file system finds it under the record's own name: the record
        // check opens it first and refuses its permissions.
        {L"a record name in another case", file(L"Reboot-origin.bin"), L"재접속 메타데이터 권한이 달라 보존했습니다."},
        {L"a record inside the assets", file(L"assets\\reboot-lease.bin"), unknown},
        {L"a file in the fonts folder", file(L"assets\\fonts\\extra.ttf"), unknown},
    };
    for (const auto& [what, make, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(what)));
        FabricatedRun one;
        one.place_all();
        ASSERT_TRUE(one.create_service(one.broker_name(), one.quoted_host() + L" --uac-service", SERVICE_DEMAND_START));
        make(one.folder);
        const std::vector<std::wstring> before = one.remaining();
        const Failure failure = failure_of([&] { cleanup_run(one.folder, one.run_id, one.facts); });
        EXPECT_EQ(failure.message, message);
        EXPECT_EQ(failure.code, 5u);
        EXPECT_EQ(one.remaining(), before);
        EXPECT_TRUE(one.service_exists(one.broker_name()));
    }
}

// Windows names a file or folder in any case; the allow list follows it, so
// a run whose placed names were written in another case is still wholly its
// own.
TEST_F(RunCleanup, PlacedNamesInAnotherCaseAreStillTheRunsOwn) {
    run.place_all();
    // Through another name: a rename that changes only the case may keep the
    // old spelling.
    const auto respell = [&](const wchar_t* from, const wchar_t* to) {
        fs::rename(run.folder / from, run.folder / L"respelled");
        fs::rename(run.folder / L"respelled", run.folder / to);
    };
    respell(L"assets\\fonts\\OFL.txt", L"assets\\fonts\\ofl.TXT");
    respell(L"assets\\fonts", L"assets\\FONTS");
    const std::vector<std::wstring> names = run.remaining();
    ASSERT_NE(std::find(names.begin(), names.end(), L"assets\\FONTS\\ofl.TXT"), names.end());
    write_origin();
    create_broker();
    EXPECT_TRUE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_FALSE(fs::exists(run.folder));
}

// A process of the run's host image, held suspended, that the clean-up sees
// running.
struct SuspendedHost {
    explicit SuspendedHost(const fs::path& image) {
        STARTUPINFOW startup{sizeof startup};
        std::wstring command = L"\"" + image.wstring() + L"\" --never-started";
        if (CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                           &startup, &info)) {
            CloseHandle(info.hThread);
        }
    }
    ~SuspendedHost() {
        if (!info.hProcess) return;
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 5000);
        CloseHandle(info.hProcess);
    }
    PROCESS_INFORMATION info{};
};

TEST_F(RunCleanup, NeverEndsTheRunsHostButIgnoresAnotherRunsHost) {
    run.place_all();
    FabricatedRun other;
    other.place_all();
    {
        SuspendedHost host(run.folder / L"VLN-Host.exe");
        ASSERT_TRUE(host.info.hProcess);
        // The customer's host runs as the customer, not as LocalSystem.
        run.trust.processes.set_token(host.info.dwProcessId, qor::uac::testing::elevated_administrator_token());
        const Failure failure = cleanup_failure();
        EXPECT_EQ(failure.message, L"해당 실행의 Host를 먼저 종료해 주세요. 연결 중인 Host는 강제 종료하지 않습니다.");
        EXPECT_EQ(failure.code, 170u);
        EXPECT_EQ(run.remaining(), everything_placed);
    }
    SuspendedHost elsewhere(other.folder / L"VLN-Host.exe");
    ASSERT_TRUE(elsewhere.info.hProcess);
    run.trust.processes.set_token(elsewhere.info.dwProcessId, qor::uac::testing::elevated_administrator_token());
    EXPECT_TRUE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_FALSE(fs::exists(run.folder));
}

TEST_F(RunCleanup, AHostWhoseTokenUserIsUnreadableKeepsTheRun) {
    run.place_all();
    SuspendedHost host(run.folder / L"VLN-Host.exe");
    ASSERT_TRUE(host.info.hProcess);
    run.trust.processes.set_token(host.info.dwProcessId, qor::uac::TokenFacts{});
    const Failure failure = cleanup_failure();
    EXPECT_EQ(failure.message, L"Host 권한 정보가 올바르지 않습니다.");
    EXPECT_EQ(failure.code, 13u);
    EXPECT_EQ(run.remaining(), everything_placed);
}

TEST_F(RunCleanup, AnArmedReservationKeepsEverythingUntilItsEnd) {
    run.place_all();
    write_reservation(1, run.now);
    ASSERT_TRUE(run.create_service(run.resume_name(), run.quoted_host() + L" --reboot-service", SERVICE_AUTO_START));
    create_broker();
    const std::vector<std::wstring> before = run.remaining();
    run.now += 540;  // one minute before the end
    EXPECT_FALSE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_EQ(run.remaining(), before);
    EXPECT_TRUE(run.service_exists(run.resume_name()));

    run.now -= 1000;  // a clock before the reservation's start
    EXPECT_EQ(cleanup_failure().code, 1901u);
    EXPECT_EQ(run.remaining(), before);

    run.now += 1000 + 60;  // after the end
    EXPECT_TRUE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_FALSE(run.service_exists(run.resume_name()));
    EXPECT_FALSE(run.service_exists(run.broker_name()));
    EXPECT_FALSE(fs::exists(run.folder));
}

TEST_F(RunCleanup, ReservationRecordsNeedTheirServiceAndItsExactConfiguration) {
    struct Case {
        const wchar_t* what;
        std::uint32_t state;
        const wchar_t* tail;  // nullptr: no reboot-resume service
        DWORD start_type;
        const wchar_t* message;
        std::uint32_t code;
    };
    const Case cases[] = {
        {L"no service", 0, nullptr, 0, L"복귀 레코드의 서비스가 없어 임시 파일을 보존했습니다.", 13},
        {L"armed but on demand", 1, L" --reboot-service", SERVICE_DEMAND_START,
         L"복귀 서비스가 정확한 실행 및 준비 단계와 달라 보존했습니다.", 5},
        {L"an extra argument", 2, L" --reboot-service --extra", SERVICE_DEMAND_START,
         L"복귀 서비스가 정확한 실행 및 준비 단계와 달라 보존했습니다.", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.what)));
        FabricatedRun one;
        one.place_all();
        const rr::OriginRecord origin = portable_testing::origin_for(one.run_id);
        ASSERT_TRUE(one.write_record(L"reboot-origin.bin", &origin, sizeof origin));
        const rr::HoldRecord hold = portable_testing::hold_for(one.run_id, c.state, one.now - 3600);
        ASSERT_TRUE(one.write_record(L"reboot-hold.bin", &hold, sizeof hold));
        ASSERT_TRUE(one.write_lease(portable_testing::lease_for(one.run_id, hold)));
        if (c.tail) {
            ASSERT_TRUE(one.create_service(one.resume_name(), one.quoted_host() + c.tail, c.start_type));
        }
        const std::vector<std::wstring> before = one.remaining();
        const Failure failure = failure_of([&] { cleanup_run(one.folder, one.run_id, one.facts); });
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(one.remaining(), before);
    }
}

TEST_F(RunCleanup, AForeignBrokerServiceIsLeftAlone) {
    for (const std::wstring& binary : {run.quoted_host() + L" --uac-service --extra",
                                       std::wstring(L"\"C:\\different\\VLN-Host.exe\" --uac-service")}) {
        SCOPED_TRACE(testing::PrintToString(binary));
        FabricatedRun one;
        one.place_all();
        ASSERT_TRUE(one.create_service(one.broker_name(), binary == run.quoted_host() + L" --uac-service --extra"
                                                               ? one.quoted_host() + L" --uac-service --extra"
                                                               : binary,
                                       SERVICE_DEMAND_START));
        const Failure failure = failure_of([&] { cleanup_run(one.folder, one.run_id, one.facts); });
        EXPECT_EQ(failure.message, L"서비스가 이 실행의 설정과 달라 변경하지 않습니다.");
        EXPECT_EQ(failure.code, 5u);
        EXPECT_TRUE(one.service_exists(one.broker_name()));
        EXPECT_EQ(one.remaining(), everything_placed);
    }
}

TEST_F(RunCleanup, APlacedFileOfAnotherVersionStopsBeforeTheServiceIsRemoved) {
    run.place_all();
    create_broker();
    {
        std::ofstream license(run.folder / L"OPENSSL_LICENSE.txt", std::ios::app);
        license << "changed";
    }
    const Failure failure = cleanup_failure();
    EXPECT_EQ(failure.message, L"내장 파일이 현재 실행 파일의 버전과 일치하지 않아 실행 또는 정리하지 않습니다.");
    EXPECT_TRUE(run.service_exists(run.broker_name()));
    EXPECT_EQ(run.remaining(), everything_placed);
}

TEST_F(RunCleanup, WithoutServicesMissingFilesAreAcceptedAndWithAServiceRequired) {
    run.place_first(3);
    EXPECT_TRUE(cleanup_run(run.folder, run.run_id, run.facts));
    EXPECT_FALSE(fs::exists(run.folder));

    FabricatedRun partial;
    partial.place_first(3);
    ASSERT_TRUE(partial.create_service(partial.broker_name(), partial.quoted_host() + L" --uac-service",
                                       SERVICE_DEMAND_START));
    const Failure failure = failure_of([&] { cleanup_run(partial.folder, partial.run_id, partial.facts); });
    EXPECT_EQ(failure.message, L"실행 파일을 안전하게 고정하지 못했습니다.");
    EXPECT_TRUE(partial.service_exists(partial.broker_name()));
}

TEST_F(RunCleanup, BeforeServicesRemovesWhatThePlacementMade) {
    run.place_first(4);
    write_origin();
    cleanup_before_services(run.folder, run.run_id, run.placed, run.created_folders, run.facts);
    EXPECT_FALSE(fs::exists(run.folder));

    FabricatedRun reserved;
    reserved.place_first(1);
    const rr::OriginRecord origin = portable_testing::origin_for(reserved.run_id);
    ASSERT_TRUE(reserved.write_record(L"reboot-origin.bin", &origin, sizeof origin));
    const rr::HoldRecord hold = portable_testing::hold_for(reserved.run_id, 0, reserved.now);
    ASSERT_TRUE(reserved.write_record(L"reboot-hold.bin", &hold, sizeof hold));
    ASSERT_TRUE(reserved.write_lease(portable_testing::lease_for(reserved.run_id, hold)));
    const Failure failure = failure_of(
        [&] { cleanup_before_services(reserved.folder, reserved.run_id, reserved.placed, reserved.created_folders, reserved.facts); });
    EXPECT_EQ(failure.message, L"서비스 준비 전의 메타데이터가 달라 임시 파일을 보존했습니다.");
    EXPECT_EQ(failure.code, 13u);
}

// The record checks on their own.
class RebootArtefactChecks : public RunCleanup {
protected:
    Failure check() {
        return failure_of([&] {
            RebootArtefacts found;
            check_reboot_artefacts(run.folder, run.run_id, found, run.facts);
        });
    }
    void SetUp() override { run.place_first(0); }
};

TEST_F(RebootArtefactChecks, AcceptsNoRecordsAndAnOriginWithDiagnostics) {
    RebootArtefacts none;
    check_reboot_artefacts(run.folder, run.run_id, none, run.facts);
    EXPECT_FALSE(none.origin_found || none.hold_found || none.lease_found || none.diagnostics_found);
    EXPECT_TRUE(none.handles.empty());

    write_origin();
    write_diagnostics(2);
    RebootArtefacts found;
    check_reboot_artefacts(run.folder, run.run_id, found, run.facts);
    EXPECT_TRUE(found.origin_found && found.diagnostics_found);
    EXPECT_EQ(found.names, (std::vector<std::wstring>{L"reboot-origin.bin", L"reboot-diagnostics.bin"}));
    // Held with read sharing only: nobody else can change or remove them.
    EXPECT_FALSE(DeleteFileW((run.folder / L"reboot-origin.bin").c_str()));
}

TEST_F(RebootArtefactChecks, RefusesEachFaultWithItsText) {
    const std::wstring other_id = random_token();
    using Arrange = std::function<void(FabricatedRun&)>;
    const auto record = [](const wchar_t* name, std::string bytes) {
        return Arrange([name, bytes](FabricatedRun& r) { ASSERT_TRUE(r.write_record(name, bytes.data(), static_cast<std::uint32_t>(bytes.size()))); });
    };
    const auto reservation = [](const std::function<void(FabricatedRun&, rr::HoldRecord&, rr::LeaseRecord&)>& change,
                                bool with_origin = true, bool with_hold = true, bool with_lease = true) {
        return Arrange([=](FabricatedRun& r) {
            const rr::OriginRecord origin = portable_testing::origin_for(r.run_id);
            rr::HoldRecord hold = portable_testing::hold_for(r.run_id, 0, r.now);
            rr::LeaseRecord lease = portable_testing::lease_for(r.run_id, hold);
            change(r, hold, lease);
            if (with_origin) {
                ASSERT_TRUE(r.write_record(L"reboot-origin.bin", &origin, sizeof origin));
            }
            if (with_hold) {
                ASSERT_TRUE(r.write_record(L"reboot-hold.bin", &hold, sizeof hold));
            }
            if (with_lease) {
                ASSERT_TRUE(r.write_lease(lease));
            }
        });
    };
    const auto no_change = [](FabricatedRun&, rr::HoldRecord&, rr::LeaseRecord&) {};
    struct Case {
        const wchar_t* what;
        Arrange arrange;
        const wchar_t* message;
    };
    const auto diagnostics = [](std::uint32_t result, std::uint32_t detail) {
        const rr::DiagnosticsRecord d = rr::DiagnosticsRecord::make(3, result, 0, detail, 0);
        return std::string(reinterpret_cast<const char*>(&d), sizeof d);
    };
    const std::vector<Case> cases{
        {L"an origin of another run",
         [&](FabricatedRun& r) {
             const rr::OriginRecord origin = portable_testing::origin_for(other_id);
             ASSERT_TRUE(r.write_record(L"reboot-origin.bin", &origin, sizeof origin));
         },
         L"원래 사용자 증명이 올바르지 않아 보존했습니다."},
        {L"a hold without lease", reservation(no_change, true, true, false), L"재접속 메타데이터가 불완전하여 보존했습니다."},
        {L"a lease without hold", reservation(no_change, true, false, true), L"재접속 메타데이터가 불완전하여 보존했습니다."},
        {L"no origin", reservation(no_change, false), L"재접속 메타데이터가 불완전하여 보존했습니다."},
        {L"a lease sealed for another run",
         [&](FabricatedRun& r) {
             const rr::OriginRecord origin = portable_testing::origin_for(r.run_id);
             const rr::HoldRecord hold = portable_testing::hold_for(r.run_id, 0, r.now);
             ASSERT_TRUE(r.write_record(L"reboot-origin.bin", &origin, sizeof origin));
             ASSERT_TRUE(r.write_record(L"reboot-hold.bin", &hold, sizeof hold));
             ASSERT_TRUE(rr::write_lease(portable_testing::lease_for(r.run_id, hold), false,
                                         rr::RunLocation{r.folder.wstring(), other_id}, r.trust.facts));
         },
         L"재접속 보호 레코드가 이 실행과 달라 보존했습니다."},
        {L"an empty lease file", record(L"reboot-lease.bin", ""), L"재접속 보호 레코드 크기가 달라 보존했습니다."},
        {L"a lease over the size limit", record(L"reboot-lease.bin", std::string(65537, 'x')),
         L"재접속 보호 레코드 크기가 달라 보존했습니다."},
        {L"a 33-byte diagnostics record", record(L"reboot-diagnostics.bin", std::string(33, '\0')),
         L"재접속 메타데이터의 크기 또는 내용이 달라 보존했습니다."},
        {L"diagnostics result 5", record(L"reboot-diagnostics.bin", diagnostics(5, 0)), L"복귀 진단 형식이 불확실하여 보존했습니다."},
        {L"diagnostics detail 4096", record(L"reboot-diagnostics.bin", diagnostics(2, 4096)),
         L"복귀 진단 형식이 불확실하여 보존했습니다."},
        {L"a hold that differs from the lease's copy",
         reservation([](FabricatedRun&, rr::HoldRecord& hold, rr::LeaseRecord&) { hold.notAfter -= 1; }),
         L"재접속 레코드의 실행 또는 사용자 결속이 달라 보존했습니다."},
        {L"one digest of another version",
         reservation([](FabricatedRun&, rr::HoldRecord&, rr::LeaseRecord& lease) { char& c = lease.runtimeDigests[5][10];
             c = c == '0' ? '1' : '0'; }),
         L"재접속 파일 버전이 현재 버전과 달라 보존했습니다."},
        {L"digests in upper case",
         reservation([](FabricatedRun&, rr::HoldRecord&, rr::LeaseRecord& lease) {
             for (char& c : lease.runtimeDigests[7]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }),
         L"재접속 레코드의 실행 또는 사용자 결속이 달라 보존했습니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.what)));
        FabricatedRun one;
        one.place_first(0);
        c.arrange(one);
        const Failure failure = failure_of([&] {
            RebootArtefacts found;
            check_reboot_artefacts(one.folder, one.run_id, found, one.facts);
        });
        EXPECT_EQ(failure.message, c.message);
        EXPECT_NE(failure.code, 0u);
    }
}

TEST_F(RebootArtefactChecks, ARecordWritableByUsersIsRefused) {
    write_origin();
    ASSERT_EQ(run.trust.security.assign_path((run.folder / L"reboot-origin.bin").wstring(),
                                             L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"),
              0u);
    const Failure failure = check();
    EXPECT_EQ(failure.message, L"재접속 메타데이터 권한이 달라 보존했습니다.");
    EXPECT_EQ(failure.code, 5u);
}

}  // namespace
