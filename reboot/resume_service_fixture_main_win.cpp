// The test-only stand-in for VLN-Host in a portable run folder (never
// shipped). The tests copy it to
// "<Program Files>\VLN Remote Support Portable\<run id>\VLN-Host.exe" and
// install it as the run's one-use service, so that the service-process test
// and the grant run against a process the real service manager started from
// the run folder's image. Only what Wine cannot answer comes from the test
// facts (resume_fixture_facts_testing.h).
//   --reboot-service  run by the service manager: reports running and goes back
//                     to demand start, as the one-use service does before any
//                     host can reach it; with the start argument "exchange"
//                     (and what the case changes) it then plays the service's
//                     part of the resume exchange; it stays until stopped
//   --reboot-resume ID
//                     the resumed host started by that service: the shipped
//                     grant, reported to "host-report.txt" in the run folder
//   --idle            the same image started by hand, not by the service manager,
//                     until it is ended
//   --exit            ends at once
//   --verify FILE OTHER_SERVICE
//                     as a host of this run, asks the service-process test about
//                     the run's service and each kind of impostor; one line per
//                     case, "name=1" when it passed, "name=0" when refused
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "reboot/reboot_services.h"
#include "reboot/record_files.h"
#include "reboot/resume_channel.h"
#include "reboot/resume_fixture_facts_testing.h"
#include "reboot/resume_pipes.h"
#include "reboot/root_checks.h"
#include "reboot/runtime_checks.h"
#include "reboot/sample_lease_testing.h"
#include "reboot/verified_resume_state.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"

namespace {

using namespace qor;
using namespace qor::host::reboot;
using testing::kResumeLogonId;
using testing::ResumeFacts;
using testing::RunFacts;

constexpr const char* kRebootId = "fedcba9876543210fedcba9876543210";
// The case's change, from the service's part to the host it starts.
constexpr const wchar_t* kHostCaseVariable = L"VLN_RESUME_FIXTURE_CASE";

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void report_status(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_status, &status);
}

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        report_status(SERVICE_STOP_PENDING);
        SetEvent(g_stop);
    }
    return NO_ERROR;
}

struct Child {
    UniqueKernelHandle process;
    DWORD id = 0;
};

Child start_child(const std::wstring& image, const wchar_t* mode) {
    std::wstring command = L"\"" + image + L"\" " + mode;
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return {};
    }
    CloseHandle(info.hThread);
    return {UniqueKernelHandle(info.hProcess), info.dwProcessId};
}

UniqueKernelHandle open_process(DWORD id) {
    return UniqueKernelHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
}

DWORD service_process_id(SC_HANDLE manager, const std::wstring& name) {
    const UniqueService service(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                          sizeof status, &needed)) {
        return 0;
    }
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// Changes one field of the run's service for the length of one case.
bool change_service(SC_HANDLE manager, DWORD start_type, const wchar_t* binary_path) {
    const UniqueService service(OpenServiceW(manager, resume_service_name().c_str(), SERVICE_CHANGE_CONFIG));
    return service && ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, binary_path,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The run's origin record as the reservation left it, in its protected file.
bool write_origin() {
    const RunLocation run = this_run();
    std::array<std::string, kRuntimeFileCount> digests;
    digests.fill(std::string(64, 'a'));
    const OriginRecord origin = testing::sample_lease(run.runId, digests).origin;
    uac::testing::TestTrustFacts writer;
    DeleteFileW(run.file(kOriginFileName).c_str());
    return write_protected_file(run.file(kOriginFileName), &origin, sizeof origin, false, writer.facts);
}

std::wstring own_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const UniqueKernelHandle token(raw);
    return uac::token_user_sid_string(token.get());
}

bool write_text(const std::wstring& path, const std::string& text) {
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

template <std::size_t N>
void put(char16_t (&field)[N], const std::wstring& text) {
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(text.begin(), text.end(), field);
}

// The service's part of the exchange after the restart, as the one-use
// service does it: the lease of the armed reservation, the host started
// suspended and recorded in the lease, then on the resume pipe the root
// binding the shipped code builds, the lease, and the host's acknowledgement.
// `tamper` names what this case changes; the outcome goes to
// "service-report.txt" in the run folder.
void exchange(const std::wstring& tamper) {
    std::string report;
    const RunLocation run = this_run();
    const std::wstring image = run.file(L"VLN-Host.exe");
    const std::wstring sid = own_user_sid();
    ResumeFacts facts({GetCurrentProcessId()}, tamper != L"boot");
    if (tamper == L"not-local-system") {
        facts.check.local_system = [] { return root229::fail_policy(root229::Reason::token_policy); };
    }
    if (tamper == L"service-outside-session-0")
        facts.run.bundle.processes.set_process_session(GetCurrentProcessId(), 1);
    // What the host's own answers change in this case, handed down to it.
    SetEnvironmentVariableW(kHostCaseVariable, tamper.c_str());
    std::array<std::string, kRuntimeFileCount> digests;
    digests.fill(std::string(64, 'a'));
    digests[0] = file_sha256_hex(image, facts.run.facts);
    LeaseRecord lease = testing::sample_lease(run.runId, digests);
    put(lease.origin.userSid, sid);
    put(lease.hold.userSid, sid);
    std::memcpy(lease.hold.rebootId, kRebootId, 32);
    const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    lease.hold.notBefore = now - 60;
    lease.hold.notAfter = now + 600;
    if (tamper == L"window-closed") {
        lease.hold.notBefore = now - 600;
        lease.hold.notAfter = now;
    }
    lease.resumeBootRecordId = 7;
    lease.resumeBootTime = 8;
    lease.resumeLogonId = kResumeLogonId;
    if (tamper == L"digest") {
        const char other = lease.hold.runtimeDigest[0] == '0' ? '1' : '0';
        lease.hold.runtimeDigest[0] = other;
        lease.runtimeDigests[0][0] = other;
    }
    if (tamper == L"reboot-id") lease.hold.rebootId[0] = '0';

    const std::wstring command = L"\"" + image + L"\" --reboot-resume " + std::wstring(kRebootId, kRebootId + 32);
    std::wstring line = command;
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info)) {
        write_text(run.file(L"service-report.txt"), "host=" + std::to_string(GetLastError()) + "\n");
        return;
    }
    const UniqueKernelHandle host(info.hProcess);
    const UniqueKernelHandle host_thread(info.hThread);
    facts.customer_process(info.dwProcessId);
    DWORD host_session = 0;
    ProcessIdToSessionId(info.dwProcessId, &host_session);
    lease.origin.windowsSessionId = host_session;
    lease.hold.state = static_cast<std::uint32_t>(HoldState::host_started);
    lease.hold.hostProcessId = info.dwProcessId;
    lease.hold.hostCreationTime = root229::process_creation_time(host.get());
    lease.hold.hostSessionId = host_session;
    if (tamper == L"armed") {
        // As the lease was before the service recorded the host's start.
        lease.hold.state = static_cast<std::uint32_t>(HoldState::armed);
        lease.resumeBootRecordId = lease.resumeBootTime = lease.resumeLogonId = 0;
        lease.hold.hostProcessId = lease.hold.hostSessionId = 0;
        lease.hold.hostCreationTime = 0;
    }
    const OriginRecord& origin = lease.origin;
    uac::testing::TestTrustFacts writer;
    DeleteFileW(run.file(kOriginFileName).c_str());
    if (!write_protected_file(run.file(kOriginFileName), &origin, sizeof origin, false, writer.facts) ||
        facts.run.bundle.security.assign_path(run.file(kOriginFileName), kRecordFileSddl) != 0) {
        report += "origin=failed\n";
    }

    const UniqueKernelHandle pipe = create_user_pipe(resume_pipe_name_for(run.runId), sid);
    ResumeThread(host_thread.get());
    if (!pipe || !connect_pipe_client(pipe.get(), g_stop, host.get(), 60000)) {
        report += "connected=0\n";
    } else {
        RootBinding binding{};
        if (root229::build_root_binding(lease, binding, facts.check)) {
            report += "binding=built\n";
            if (tamper == L"service-id") ++binding.serviceProcessId;
            if (tamper == L"host-id") ++binding.hostProcessId;
            if (tamper == L"run-id") binding.runId[0] = binding.runId[0] == u'0' ? u'1' : u'0';
            if (tamper == L"window") binding.notAfter += 1;
            if (tamper == L"image") binding.imageIdentity.indexLow ^= 1;
            std::uint8_t ack = 0;
            const bool sent = transfer_exact(pipe.get(), &binding, sizeof binding, true, g_stop, host.get(), 5000) &&
                              transfer_exact(pipe.get(), &lease, sizeof lease, true, g_stop, host.get(), 5000);
            const bool acknowledged = sent && transfer_exact(pipe.get(), &ack, 1, false, g_stop, host.get(), 15000);
            report += std::string("sent=") + (sent ? "1" : "0") +
                      "\nack=" + (acknowledged ? std::to_string(ack) : "none") + "\n";
        } else {
            report += std::string("binding=") + root229::failure_reason_name() + "\n";
        }
        DisconnectNamedPipe(pipe.get());
    }
    WaitForSingleObject(host.get(), 30000);
    write_text(run.file(L"service-report.txt"), report);
}

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    const std::wstring name = argc > 0 ? argv[0] : resume_service_name();
    g_status = RegisterServiceCtrlHandlerExW(name.c_str(), &control_handler, nullptr);
    if (!g_status) return;
    report_status(SERVICE_RUNNING);
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueService self(manager ? OpenServiceW(manager.get(), name.c_str(), SERVICE_CHANGE_CONFIG) : nullptr);
    if (self) {
        ChangeServiceConfigW(self.get(), SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (argc >= 2 && std::wstring_view(argv[1]) == L"exchange") exchange(argc >= 3 ? argv[2] : L"");
    WaitForSingleObject(g_stop, INFINITE);
    report_status(SERVICE_STOPPED);
}

int serve() {
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::wstring name = resume_service_name();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

int verify(const wchar_t* out_path, const wchar_t* other_service) {
    std::string report;
    auto line = [&](const char* name, bool passed) { report += std::string(name) + "=" + (passed ? "1" : "0") + "\n"; };
    const std::wstring image = uac::installation_root() + L"\\VLN-Host.exe";
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const DWORD service_id = manager ? service_process_id(manager.get(), resume_service_name()) : 0;
    const DWORD other_id = manager ? service_process_id(manager.get(), other_service) : 0;
    const UniqueKernelHandle service = open_process(service_id);
    const UniqueKernelHandle other = open_process(other_id);
    report += "service=" + std::to_string(service_id) + "/" + std::to_string(other_id) + "\n";

    report += write_origin() ? "origin=written\n" : "origin=failed\n";
    Child idle = start_child(image, L"--idle");
    // A VLN-Host.exe of the same bytes outside the run folder.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring elsewhere_folder =
        std::wstring(temp) + L"vln-elsewhere-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring elsewhere_image = elsewhere_folder + L"\\VLN-Host.exe";
    CreateDirectoryW(elsewhere_folder.c_str(), nullptr);
    Child elsewhere =
        CopyFileW(image.c_str(), elsewhere_image.c_str(), FALSE) ? start_child(elsewhere_image, L"--idle") : Child{};
    Child ended = start_child(image, L"--exit");
    if (ended.process) WaitForSingleObject(ended.process.get(), 10000);
    for (const Child* child : {&idle, &elsewhere, &ended}) {
        if (!child->process) report += "child=failed\n";
    }
    // Everything these cases name runs in session 0 unless a case says otherwise.
    const std::vector<DWORD> all = {service_id, other_id, idle.id, ended.id, elsewhere.id};
    RunFacts genuine(all);
    RunFacts user_session({}), unknown_session({}), writable_image(all, false), no_origin(all, true, false);
    user_session.bundle.processes.set_process_session(service_id, 1);
    for (const RunFacts* facts : {&genuine, &user_session, &unknown_session, &writable_image, &no_origin}) {
        if (!facts->complete) report += "protection=failed\n";
    }
    uac::TrustFacts& run_facts = genuine.facts;

    line("genuine", verify_resume_service_process(service.get(), service_id, run_facts));
    line("same_image_not_started_by_the_manager",
         verify_resume_service_process(idle.process.get(), idle.id, run_facts));
    line("same_name_outside_the_run_folder",
         verify_resume_service_process(elsewhere.process.get(), elsewhere.id, run_facts));
    line("service_of_another_name", verify_resume_service_process(other.get(), other_id, run_facts));
    line("process_that_ended", verify_resume_service_process(ended.process.get(), ended.id, run_facts));
    line("service_handle_with_another_id", verify_resume_service_process(service.get(), idle.id, run_facts));
    line("another_handle_with_the_service_id",
         verify_resume_service_process(idle.process.get(), service_id, run_facts));
    line("no_id", verify_resume_service_process(service.get(), 0, run_facts));

    line("service_outside_session_0", verify_resume_service_process(service.get(), service_id, user_session.facts));
    line("session_unreadable", verify_resume_service_process(service.get(), service_id, unknown_session.facts));
    line("image_writable_by_anyone", verify_resume_service_process(service.get(), service_id, writable_image.facts));
    line("origin_record_unprotected", verify_resume_service_process(service.get(), service_id, no_origin.facts));

    if (manager) {
        const std::wstring genuine_line = resume_service_command_line();
        const std::wstring foreign_line = L"\"" + image + L"\" --reboot-service --other";
        if (change_service(manager.get(), SERVICE_AUTO_START, nullptr)) {
            line("service_still_on_automatic_start",
                 verify_resume_service_process(service.get(), service_id, run_facts));
        }
        change_service(manager.get(), SERVICE_DEMAND_START, nullptr);
        if (change_service(manager.get(), SERVICE_NO_CHANGE, foreign_line.c_str())) {
            line("service_with_another_command_line",
                 verify_resume_service_process(service.get(), service_id, run_facts));
        }
        change_service(manager.get(), SERVICE_NO_CHANGE, genuine_line.c_str());
        line("genuine_again", verify_resume_service_process(service.get(), service_id, run_facts));
    }

    // A resumed host compares against the service its grant pinned.
    const std::string digest = file_sha256_hex(image, run_facts);
    auto pin = [&](HANDLE process, DWORD id, std::uint64_t creation, const std::string& pinned_digest) {
        HANDLE copy = nullptr;
        if (process)
            DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        ResumeChannelState state;
        state.resumed = true;
        state.servicePid = id;
        state.serviceCreationTime = creation;
        state.runtimeDigest = utf8_to_utf16(pinned_digest);
        state.servicePin = copy;
        state.brokerPipeName = resume_broker_pipe_name_for(portable_run_id());
        state.rebootId = kRebootId;
        ResumeChannel::publish(std::move(state));
    };
    const std::uint64_t created = root229::process_creation_time(service.get());
    std::string other_digest = digest;
    if (!other_digest.empty()) other_digest[0] = other_digest[0] == '0' ? '1' : '0';
    const std::vector<std::pair<const char*, std::function<void()>>> pinned = {
        {"pinned_genuine", [&] { pin(service.get(), service_id, created, digest); }},
        {"pinned_image_replaced_since_the_grant", [&] { pin(service.get(), service_id, created, other_digest); }},
        {"pinned_another_service_id", [&] { pin(service.get(), idle.id, created, digest); }},
        {"pinned_another_creation_time", [&] { pin(service.get(), service_id, created + 1, digest); }},
        {"pinned_service_ended", [&] { pin(ended.process.get(), service_id, created, digest); }},
    };
    for (const auto& [name, arrange] : pinned) {
        arrange();
        line(name, verify_resume_service_process(service.get(), service_id, run_facts));
    }
    ResumeChannel::publish({});

    for (const Child* child : {&idle, &elsewhere}) {
        if (child->process) {
            TerminateProcess(child->process.get(), 0);
            WaitForSingleObject(child->process.get(), 10000);
        }
    }
    DeleteFileW(elsewhere_image.c_str());
    RemoveDirectoryW(elsewhere_folder.c_str());
    DeleteFileW(this_run().file(kOriginFileName).c_str());
    return write_text(out_path, report) ? 0 : 3;
}

// The resumed host: the shipped grant against the service that started it,
// with the answers Windows would give; the outcome goes to "host-report.txt"
// in the run folder.
int resume(const wchar_t* reboot_id) {
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const DWORD service_id = manager ? service_process_id(manager.get(), resume_service_name()) : 0;
    ResumeFacts facts({service_id});
    facts.customer_process(GetCurrentProcessId());
    wchar_t host_case[64] = L"";
    GetEnvironmentVariableW(kHostCaseVariable, host_case, 64);
    const std::wstring_view change = host_case;
    // The pipe's server or the service's process outside session 0, or this
    // host's session locked.
    facts.run.bundle.processes.set_server_session(change == L"pipe-server-session" ? 1 : 0);
    if (change == L"service-session") facts.run.bundle.processes.set_process_session(service_id, 1);
    if (change == L"host-session-locked") {
        DWORD session = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        facts.run.bundle.sessions.set(session, {232, 1, 0, 0});
    }
    Grant grant;
    std::string reason;
    const bool granted = acquire_grant(narrow(reboot_id), grant, reason, facts.check);
    const DWORD error = GetLastError();
    const std::string report =
        granted ? "grant=ok\nrebootId=" + grant.rebootId + "\nsupportId=" + grant.supportId +
                      "\nbroker=" + narrow(resume_broker_pipe_name()) + "\npinned=" +
                      (verify_resume_service_process(ResumeChannel::snapshot().servicePin, service_id, facts.run.facts)
                           ? "1"
                           : "0") +
                      "\n"
                : "grant=" + reason + "/" + std::to_string(error) + "\n";
    return write_text(this_run().file(L"host-report.txt"), report) && granted ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--reboot-service" && argc == 2) return serve();
    if (mode == L"--idle") {
        Sleep(INFINITE);
        return 0;
    }
    if (mode == L"--exit") return 0;
    if (mode == L"--verify" && argc == 4) return verify(argv[2], argv[3]);
    if (mode == L"--reboot-resume" && argc == 3) return resume(argv[2]);
    return 2;
}
