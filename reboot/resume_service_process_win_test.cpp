// The test that a process is this run's genuine one-use reboot-resume
// service, against a service that Wine's real service manager started from
// the run folder's image: that service passes, and every kind of impostor is
// refused. The fixture is installed as the run's VLN-Host.exe; as a host of
// the run it asks the shipped check about each case and reports the answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/runtime_checks.h"
#include "uac/installation.h"
#include "uac/installation_paths.h"
#include "uac/portable_fixture_testing.h"

namespace qor::host::reboot {
namespace {

using uac::testing::own_folder;
using uac::testing::read_text;
using uac::testing::run;
using uac::testing::temp_folder;

std::wstring run_id_for(const wchar_t* head) {
    std::wstring id = head + std::to_wstring(100000000 + GetCurrentProcessId());
    id.resize(32, L'e');
    return id;
}

class ResumeServiceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        run_id_ = run_id_for(L"5e7f1ce0");
        other_name_ = resume_service_name(run_id_for(L"0a1e5e7f"));
        portable_ = uac::join_path(uac::program_files_folder(), uac::kPortableFolderName);
        root_ = uac::join_path(portable_, run_id_);
        CreateDirectoryW(portable_.c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        image_ = uac::join_path(root_, uac::kHostImageName);
        ASSERT_TRUE(
            CopyFileW(uac::join_path(own_folder(), L"resume_service_fixture.exe").c_str(), image_.c_str(), FALSE));
        out_ = uac::join_path(temp_folder(L"vln-resume-service-"), L"out.txt");
        manager_.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager_);
        // Both armed, as the preparation leaves the run's service: automatic
        // start, LocalSystem, the run's own command line.
        for (const std::wstring& name : {resume_service_name(run_id_), other_name_}) {
            const UniqueService service(CreateServiceW(manager_.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                                       SERVICE_ERROR_NORMAL, resume_service_command_line(root_).c_str(),
                                                       nullptr, nullptr, nullptr, L"LocalSystem", nullptr));
            ASSERT_TRUE(service) << GetLastError();
        }
    }
    // Starts an armed service and waits until it serves on demand start.
    void start(const std::wstring& name, std::vector<const wchar_t*> arguments = {}) {
        const UniqueService service(OpenServiceW(manager_.get(), name.c_str(), SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service) << GetLastError();
        ASSERT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(StartServiceW(service.get(), static_cast<DWORD>(arguments.size()),
                                  arguments.empty() ? nullptr : arguments.data()))
            << GetLastError();
        ASSERT_TRUE(wait_serving(service.get())) << "the fixture service did not come up on demand start";
    }
    void stop(const std::wstring& name) {
        const UniqueService service(OpenServiceW(manager_.get(), name.c_str(), SERVICE_ALL_ACCESS));
        ASSERT_TRUE(service);
        SERVICE_STATUS status{};
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        ASSERT_TRUE(wait_until(
            service.get(), [](const SERVICE_STATUS_PROCESS& s, DWORD) { return s.dwCurrentState == SERVICE_STOPPED; }));
    }
    std::wstring run_file(const wchar_t* name) const { return root_ + L"\\" + name; }
    // Waits for a report that its writer has finished.
    std::string wait_report(const wchar_t* name) {
        const ULONGLONG until = GetTickCount64() + 60000;
        for (;;) {
            const HANDLE file =
                CreateFileW(run_file(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
                return read_text(run_file(name));
            }
            if (GetTickCount64() >= until) return "(no report)";
            Sleep(50);
        }
    }
    void TearDown() override {
        for (const std::wstring& name : {resume_service_name(run_id_), other_name_}) {
            const UniqueService service(OpenServiceW(manager_.get(), name.c_str(), SERVICE_ALL_ACCESS));
            if (!service) continue;
            SERVICE_STATUS status{};
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            wait_until(service.get(),
                       [](const SERVICE_STATUS_PROCESS& s, DWORD) { return s.dwCurrentState == SERVICE_STOPPED; });
            DeleteService(service.get());
        }
        for (const wchar_t* name : {L"VLN-Host.exe", L"reboot-origin.bin", L"service-report.txt", L"host-report.txt"}) {
            DeleteFileW(run_file(name).c_str());
        }
        RemoveDirectoryW(root_.c_str());
        RemoveDirectoryW(portable_.c_str());
        DeleteFileW(out_.c_str());
    }

    template <typename Done>
    static bool wait_until(SC_HANDLE service, Done done) {
        const ULONGLONG until = GetTickCount64() + 20000;
        std::vector<std::uint8_t> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        for (;;) {
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                     &needed) &&
                QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed) &&
                done(status, config->dwStartType)) {
                return true;
            }
            if (GetTickCount64() >= until) return false;
            Sleep(50);
        }
    }
    static bool wait_serving(SC_HANDLE service) {
        return wait_until(service, [](const SERVICE_STATUS_PROCESS& s, DWORD start_type) {
            return s.dwCurrentState == SERVICE_RUNNING && start_type == SERVICE_DEMAND_START;
        });
    }

    std::wstring run_id_, other_name_, portable_, root_, image_, out_;
    UniqueService manager_;
};

TEST_F(ResumeServiceProcess, TheRunsServiceIsAcceptedAndEveryImpostorRefused) {
    start(resume_service_name(run_id_));
    start(other_name_);
    ASSERT_EQ(run(image_, L"--verify \"" + out_ + L"\" " + other_name_, 60000), 0u);
    const std::string report = read_text(out_);
    std::map<std::string, std::string> answers;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) answers[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ASSERT_EQ(answers["origin"], "written") << report;
    ASSERT_EQ(answers.count("protection"), 0u) << report;
    ASSERT_EQ(answers.count("child"), 0u) << report;

    const struct {
        const char* name;
        const char* answer;
    } cases[] = {
        {"genuine", "1"},
        // Another process of the very same image, started by hand.
        {"same_image_not_started_by_the_manager", "0"},
        {"same_name_outside_the_run_folder", "0"},
        // The same image and command line, run by the manager under another name.
        {"service_of_another_name", "0"},
        {"process_that_ended", "0"},
        {"service_handle_with_another_id", "0"},
        {"another_handle_with_the_service_id", "0"},
        {"no_id", "0"},
        // LocalSystem's services run in session 0; a service in the customer's
        // session, or one whose session cannot be read, is not trusted.
        {"service_outside_session_0", "0"},
        {"session_unreadable", "0"},
        {"image_writable_by_anyone", "0"},
        {"origin_record_unprotected", "0"},
        // The service goes back to demand start before any host can reach it.
        {"service_still_on_automatic_start", "0"},
        {"service_with_another_command_line", "0"},
        {"genuine_again", "1"},
        // A resumed host compares against what its grant pinned.
        {"pinned_genuine", "1"},
        {"pinned_image_replaced_since_the_grant", "0"},
        {"pinned_another_service_id", "0"},
        {"pinned_another_creation_time", "0"},
        {"pinned_service_ended", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(answers[c.name], c.answer) << c.name << "\n" << report;
}

// The resumed host's grant end to end: the service that the manager started
// builds the root binding for the host it started and sends it with the
// lease; the host checks both with the shipped grant and acknowledges. Each
// case changes one thing on the service's side.
TEST_F(ResumeServiceProcess, TheHostObtainsItsGrantFromTheServiceThatStartedIt) {
    const struct {
        const wchar_t* tamper;
        const char* binding;  // what the service's building of the binding gave, if it matters
        const char* grant;    // the host's grant, or its refusal and error
        const char* ack;
    } cases[] = {
        {L"none", "built", "ok", "1"},
        // The binding names another service process, host process, run, image
        // or window than the host finds.
        {L"service-id", "built", "resume_root_check_packet_binding/1338", "none"},
        {L"host-id", "built", "resume_root_check_packet_binding/1338", "none"},
        {L"run-id", "built", "resume_root_check_packet_binding/1338", "none"},
        {L"image", "built", "resume_root_check_packet_binding/1338", "none"},
        {L"window", "built", "resume_root_check_packet_binding/1338", "none"},
        // The lease is for another reboot: refused before the root check.
        {L"reboot-id", "built", "resume_permit_invalid/13", "none"},
        // The service builds no binding for a host it did not record as
        // started, for an image of another digest, without the new boot or once
        // its return window has closed, nor when it is not LocalSystem's in
        // session 0; the host then receives nothing.
        {L"armed", "resume_root_check_child_binding", "resume_root_binding_invalid/13", ""},
        {L"digest", "resume_root_check_hash_policy", "resume_root_binding_invalid/13", ""},
        {L"boot", "resume_root_check_boot_proof", "resume_root_binding_invalid/13", ""},
        {L"window-closed", "resume_root_check_child_binding", "resume_root_binding_invalid/13", ""},
        {L"not-local-system", "resume_root_check_token_policy", "resume_root_binding_invalid/13", ""},
        {L"service-outside-session-0", "resume_root_check_process_session", "resume_root_binding_invalid/13", ""},
        // The host's own answers: the pipe's server or the service's process
        // outside session 0 (the host gives up before it reads, so whether the
        // service still found it running is not the point), or the host's
        // session locked.
        {L"pipe-server-session", "", "resume_service_peer_pipe_server_session/1338", ""},
        {L"service-session", "", "resume_service_peer_process_session/1338", ""},
        {L"host-session-locked", "built", "resume_root_check_interactive_session_policy/1338", "none"},
    };
    const std::wstring name = resume_service_name(run_id_);
    for (const auto& c : cases) {
        const std::string label(c.tamper, c.tamper + wcslen(c.tamper));
        DeleteFileW(run_file(L"service-report.txt").c_str());
        DeleteFileW(run_file(L"host-report.txt").c_str());
        start(name, {L"exchange", c.tamper});
        const std::string host = wait_report(L"host-report.txt");
        const std::string service = wait_report(L"service-report.txt");
        stop(name);
        EXPECT_NE(host.find(std::string("grant=") + c.grant + "\n"), std::string::npos) << label << "\n"
                                                                                        << host << service;
        if (*c.binding) {
            EXPECT_NE(service.find(std::string("binding=") + c.binding + "\n"), std::string::npos) << label << "\n"
                                                                                                   << service;
        }
        if (*c.ack) {
            EXPECT_NE(service.find(std::string("ack=") + c.ack + "\n"), std::string::npos) << label << "\n" << service;
        }
        if (std::string(c.grant) == "ok") {
            EXPECT_NE(host.find("rebootId=fedcba9876543210fedcba9876543210\n"), std::string::npos) << host;
            EXPECT_NE(host.find("supportId=123-456\n"), std::string::npos) << host;
            EXPECT_NE(host.find("broker=\\\\.\\pipe\\VLNRebootBrokerV1-" + std::string(run_id_.begin(), run_id_.end()) +
                                "\n"),
                      std::string::npos)
                << host;
            EXPECT_NE(host.find("pinned=1\n"), std::string::npos) << host;
        }
    }
}

}  // namespace
}  // namespace qor::host::reboot
