// The broker service's installation and control through the real service
// manager under Wine, with the fixture as this run's VLN-Host in its portable
// run folder: install, the configuration the manager then shows, a foreign
// service of the same name, start with the host's pid, the broker serving
// the host's client, stop, bad start arguments, removal.
#include "uac/broker_service_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "uac/broker_seams.h"
#include "uac/broker_service.h"
#include "uac/secure_attention.h"
#include "uac/portable_fixture_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::uac {
namespace {

using testing::PortableFixture;
using testing::read_text;
using testing::run;

class BrokerService : public PortableFixture {
protected:
    void SetUp() override {
        PortableFixture::SetUp();
        name_ = L"VLNDesktopBrokerPortable" + run_id_;
        manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        if (UniqueService service(OpenServiceW(manager_.get(), name_.c_str(), SERVICE_ALL_ACCESS)); service) {
            SERVICE_STATUS status{};
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            wait_stopped(service.get());
            DeleteService(service.get());
        }
        PortableFixture::TearDown();
    }
    UniqueService open(DWORD access = SERVICE_ALL_ACCESS) {
        return UniqueService(OpenServiceW(manager_.get(), name_.c_str(), access));
    }
    static SERVICE_STATUS wait_stopped(SC_HANDLE service) {
        SERVICE_STATUS status{};
        const ULONGLONG until = GetTickCount64() + 15000;
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               GetTickCount64() < until) {
            Sleep(50);
        }
        return status;
    }
    DWORD fixture(const wchar_t* arguments) { return run(image_, arguments, 40000); }

    std::wstring name_;
    UniqueService manager_;
};

TEST_F(BrokerService, InstallsTheGenuineConfigurationOnceAndRemovesIt) {
    EXPECT_EQ(fixture(L"--uac-install"), 0u);
    EXPECT_EQ(fixture(L"--uac-install"), 0u);
    {
        const UniqueService service = open(SERVICE_QUERY_CONFIG);
        ASSERT_TRUE(service);
        std::vector<std::uint8_t> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed));
        EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + image_ + L"\" --uac-service");
        EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
        EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
        EXPECT_EQ(std::wstring(config->lpDisplayName), L"VLN 임시 관리자 화면 지원");
        EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
        // This test program is not that run's host: its expected command line differs.
        EXPECT_FALSE(broker_service_config_ok(service.get()));
    }
    EXPECT_EQ(fixture(L"--uac-remove"), 0u);
    EXPECT_FALSE(open(SERVICE_QUERY_CONFIG));
    EXPECT_EQ(fixture(L"--uac-remove"), 0u);
    EXPECT_EQ(fixture(L"--uac-stop"), 0u);
    EXPECT_EQ(fixture(L"--uac-start"), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(BrokerService, AForeignServiceOfThatNameIsNeverTouched) {
    const std::wstring foreign = L"\"" + root_ + L"\\other.exe\" --uac-service";
    UniqueService service(CreateServiceW(manager_.get(), name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         foreign.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service);
    for (const wchar_t* entry : {L"--uac-install", L"--uac-start", L"--uac-stop", L"--uac-remove"}) {
        EXPECT_EQ(fixture(entry), 5u) << std::string(entry, entry + wcslen(entry));
    }
    std::vector<std::uint8_t> buffer(8192);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), foreign);
}

TEST_F(BrokerService, EntriesOutsideTheInstallationRootAnswerFiveBeforeTheManager) {
    testing::TestTrustFacts facts;
    facts.processes.set_token(GetCurrentProcessId(), testing::elevated_administrator_token());
    EXPECT_EQ(install_broker_service(facts.facts), 5u);
    EXPECT_EQ(start_broker_service(facts.facts), 5u);
    EXPECT_EQ(stop_broker_service(facts.facts), 5u);
    EXPECT_EQ(remove_broker_service(facts.facts), 5u);
    // The real facts: Wine keeps no descriptors, so no installation is protected.
    EXPECT_EQ(install_broker_service(system_trust_facts()), 5u);
}

TEST(BrokerServiceUnderWine, WinesSasLibraryIsFoundByFullPath) {
    // Wine ships sas.dll with a SendSAS that raises when called, so the tests
    // count the calls of a test sender instead.
    const SasLibrary library = load_sas_library();
    EXPECT_TRUE(library.module);
    EXPECT_NE(library.send_sas, nullptr);
}

TEST(BrokerServiceUnderWine, TheRealWorkerStartRefuses) {
    // Wine's token has no SeAssignPrimaryTokenPrivilege, so the broker's
    // real start checks stop it with 5; Windows gives LocalSystem all three.
    EXPECT_FALSE(system_broker_seams().start.enable_start_privileges());
    // No session 0 either: the broker's own session is the user's.
    std::uint32_t session = 0;
    ASSERT_TRUE(system_broker_seams().start.own_session(session));
    EXPECT_NE(session, 0u);
}

TEST_F(BrokerService, BadPortableArgumentsStopTheServiceWithFive) {
    ASSERT_EQ(fixture(L"--uac-install"), 0u);
    const UniqueService service = open();
    ASSERT_TRUE(service);
    const std::vector<std::vector<const wchar_t*>> cases = {
        {}, {L"0"}, {L"01234"}, {L"12345678901"}, {L"4294967296"}, {L"12a"}, {L"1", L"2"}, {L"4294967295"}};
    for (const auto& arguments : cases) {
        std::vector<const wchar_t*> list = arguments;
        ASSERT_TRUE(StartServiceW(service.get(), static_cast<DWORD>(list.size()), list.empty() ? nullptr : list.data()))
            << GetLastError();
        const SERVICE_STATUS status = wait_stopped(service.get());
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(status.dwWin32ExitCode, 5u) << arguments.size();
    }
}

TEST_F(BrokerService, StartsForItsHostServesItAndStops) {
    ASSERT_EQ(fixture(L"--uac-install"), 0u);
    ASSERT_EQ(run(image_, L"--host \"" + out_ + L"\"", 60000), 0u) << "steps done:\n" << read_text(out_);
    const std::string report = read_text(out_);
    EXPECT_NE(report.find("started=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("connected=1\n"), std::string::npos) << report;
    // A real JPEG of the test display, through the broker and its worker.
    EXPECT_NE(report.find(R"("desktop":"normal")"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("jpegBase64":"/9j/)"), std::string::npos) << report.substr(0, 2000);
    // Input lands in the host's test window; the shortcut types Ctrl+V; the
    // key left held is released by the broker when the host goes.
    EXPECT_NE(report.find("clicked=1\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("pasted=1\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("pressed=1\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("released=1\n"), std::string::npos) << report.substr(0, 2000);
    // Ctrl+Alt+Del: the policy unset in this prefix, then allowed; the
    // counting sender is called once, the next send within 1000 ms is busy and
    // its id is used up.
    EXPECT_NE(report.find("sasUnset=policy_unconfigured/"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("sasReady=ready/0/ok\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("sasSend=submitted/0/ok\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("sasBusy=busy/170/no\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("sasAgain=duplicate/13/no\n"), std::string::npos) << report.substr(0, 2000);
    // Between two connections of the host: another host of this run, which
    // would pass every other check, and the host itself while its session is
    // locked are turned away without a greeting and without a worker; a
    // worker killed between two requests makes the next request fail and
    // the connection end, and the next connection gets a new worker.
    EXPECT_NE(report.find("stranger=0/0\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("locked=1/0/0\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("reconnected=1\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("workerKilled=normal/1/ipc_read_failed\n"), std::string::npos) << report.substr(0, 2000);
    EXPECT_NE(report.find("newWorker=1/1/normal\n"), std::string::npos) << report.substr(0, 2000);
    // The host that started the portable broker has ended: it stopped with 0.
    const UniqueService service = open();
    const SERVICE_STATUS status = wait_stopped(service.get());
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, 0u);
    EXPECT_EQ(fixture(L"--uac-stop"), 0u);
    EXPECT_EQ(fixture(L"--uac-remove"), 0u);
}

}  // namespace
}  // namespace qor::uac
