// The reboot-and-resume road with a simulated restart, for the tests and
// scripts/run (test-only; never shipped). Wine has no LocalSystem, no session
// 0 and stores no security descriptors, so the shipped reboot-resume service
// and the resumed host's trust checks refuse there at their first steps. This
// program runs the host's own reservation and resume logic on both sides of
// the restart instead, against the development server, with the machine
// behind the host's RebootMachine seam:
//
//   road    the test: starts "before", "restarts" (the host process is gone,
//           the boot log moves on, the armed service is checked at the SCM),
//           plays the service's part (the sealed lease, the service's own
//           notice thread on the run's notice pipe), starts "after", and
//           removes the service and the records.
//   before  the host before the restart: registers, asks for support, the
//           operator asks for a restart, the host prepares and commits, arms
//           the service and asks Windows to restart; then Windows ends the
//           session and the process ends.
//   after   the resumed host: its grant from the lease, registration with the
//           grant's credentials, the one claim, the continuing request and
//           session, notice 'C' through the host's own sender, and after the
//           support an ordinary host.
//
// The notice exchange is the shipped one on both ends. What the road cannot
// give them is the genuine service and host: the road is no LocalSystem
// service in session 0 and the resumed host is not VLN-Host.exe of a run
// folder, so the sender's test of its server is that the server is the road
// process that started it (this very program), and the thread's test of its
// client is that the client is the started host's process in its session.
//
// Usage: reboot_road_fixture road   (the others are started by "road").
// The exit code is 0 when the road held; otherwise a message on stderr says
// which step failed.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/connection.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "foundation/worker_thread.h"
#include "host/server_tests/server_harness.h"
#include "reboot/boot_proof.h"
#include "reboot/notice_message.h"
#include "reboot/reboot_machine.h"
#include "reboot/reboot_preparation.h"
#include "reboot/process_checks.h"
#include "reboot/record_files.h"
#include "reboot/resume_pipes.h"
#include "reboot/resume_service.h"
#include "reboot/runtime_checks.h"
#include "reboot/trust_probes.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"

namespace {

namespace reboot = qor::host::reboot;
using host_server::DevControl;
using qor::UniqueKernelHandle;
using qor::UniqueService;
using host_server::HostUnderTest;
using qor::Json;

constexpr const char* kRebootId = "5e5e5e5e0123456789abcdef5e5e5e5e";
const std::string kResumeToken(64, '7');
constexpr const wchar_t* kRestartAccepted =
    L"Windows가 즉시 재부팅을 접수했습니다. 로그인 후 같은 상담원에게 복귀합니다.";
constexpr const wchar_t* kCancelled = L"재부팅 복귀 예약을 취소했습니다.";
constexpr const wchar_t* kClaimSent = L"로그인 확인 완료 · 승인한 상담원에게 한 번 다시 연결합니다.";

struct RoadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(bool condition, const char* step) {
    if (!condition) throw RoadFailure(step);
}

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

std::wstring this_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const UniqueKernelHandle token(raw);
    return qor::uac::token_user_sid_string(token.get());
}

// The System log's newest boot event, kept in a file of the road's folder
// so the "restart" between the two processes can move it on.
class FileBootLog final : public reboot::BootLog {
public:
    explicit FileBootLog(std::wstring path) : path_(std::move(path)) {}
    reboot::BootProof latest_boot_event() override { return reboot::BootProof::found(newest()); }
    reboot::BootProof boot_event_by_record_id(const reboot::BootIdentity& recorded) override {
        return reboot::relate_boot_events(
            recorded,
            [&] {
                return recorded.recordId <= newest().recordId ? reboot::BootProof::found(recorded)
                                                              : reboot::BootProof::query_failed(259);
            },
            [&] { return latest_boot_event(); });
    }
    reboot::BootIdentity newest() const {
        reboot::BootIdentity boot{7000, 0x01DB000000000000ull};
        std::ifstream(path_.c_str()) >> boot.recordId >> boot.timeCreated;
        return boot;
    }
    void advance() const {
        const reboot::BootIdentity now = newest();
        std::ofstream(path_.c_str(), std::ios::trunc) << now.recordId + 3 << ' ' << now.timeCreated + 600'000'000;
    }

private:
    std::wstring path_;
};

// Windows' answer to the restart request: accepted, and remembered.
class AcceptingRestart final : public reboot::SystemRestart {
public:
    bool request_restart(const wchar_t*) override {
        ++requests;
        return true;
    }
    int requests = 0;
};

// The road's run folder with the trust facts Wine cannot keep: the
// descriptors the launcher and the preparation gave its folders and files
// are assigned again in every process of the road.
class RoadSite {
public:
    RoadSite(const std::wstring& road, const std::wstring& run_id)
        : boot(road + L"\\boot.txt"),
          site{{road + L"\\run", run_id},
               facts.facts,
               boot,
               restart,
               [] { return true; },
               [this](reboot::OriginRecord& origin) {
                   reboot::ResumeFailure failure;
                   return reboot::load_origin_record_at(site.run, origin, &failure, facts.facts);
               },
               [] { return unix_seconds_now(); },
               [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}} {}

    // The launcher's part: the run folder, its program files and the origin.
    void create_run() {
        const std::wstring user = this_user_sid();
        check(!user.empty(), "the user's SID");
        for (const wchar_t* folder : {L"", L"\\assets", L"\\assets\\fonts"}) {
            CreateDirectoryW((site.run.root + folder).c_str(), nullptr);
            check(facts.security.assign_path(site.run.root + folder, kFolderSddl) == 0, "protect the run folder");
        }
        for (const std::wstring_view file : reboot::runtime_files) {
            const std::wstring path = site.run.file(file.data());
            { std::ofstream(path.c_str(), std::ios::binary) << "runtime file " << file.size(); }
            check(facts.security.assign_path(path, kFileSddl) == 0, "protect a program file");
        }
        reboot::OriginRecord origin{};
        std::memcpy(origin.magic, "VORIGIN1", 8);
        origin.version = reboot::OriginRecord::kVersion;
        origin.size = reboot::OriginRecord::kSize;
        std::copy(site.run.runId.begin(), site.run.runId.end(), origin.runId);
        std::copy(user.begin(), user.end(), origin.userSid);
        ProcessIdToSessionId(GetCurrentProcessId(), reinterpret_cast<DWORD*>(&origin.windowsSessionId));
        origin.processId = GetCurrentProcessId();
        origin.creationTime = 0x01DB000000000001ull;
        origin.logonId = 1;
        check(reboot::write_protected_file(site.run.file(reboot::kOriginFileName), &origin, sizeof origin, false,
                                           facts.facts),
              "write the origin record");
    }

    // What the preparation left, as Windows would have stored it.
    void restore_descriptors() {
        const std::wstring sddl = L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;" + this_user_sid() + L")";
        for (const wchar_t* folder : {L"", L"\\assets", L"\\assets\\fonts"}) {
            facts.security.assign_path(site.run.root + folder, sddl);
        }
        facts.security.assign_path(site.run.file(reboot::kOriginFileName), sddl);
        for (const std::wstring_view file : reboot::runtime_files) {
            facts.security.assign_path(site.run.file(file.data()), sddl);
        }
        for (const wchar_t* record : {reboot::kHoldFileName, reboot::kLeaseFileName}) {
            facts.security.assign_path(site.run.file(record), reboot::kRecordFileSddl);
        }
    }

    void remove_run() {
        reboot::remove_resume_service(false, site);
        for (const wchar_t* name : {reboot::kHoldFileName, reboot::kLeaseFileName, reboot::kOriginFileName}) {
            DeleteFileW(site.run.file(name).c_str());
        }
        for (const std::wstring_view file : reboot::runtime_files) DeleteFileW(site.run.file(file.data()).c_str());
        RemoveDirectoryW(site.run.file(L"assets\\fonts").c_str());
        RemoveDirectoryW(site.run.file(L"assets").c_str());
        RemoveDirectoryW(site.run.root.c_str());
    }

    qor::uac::testing::TestTrustFacts facts;
    FileBootLog boot;
    AcceptingRestart restart;
    reboot::RebootSite site;

private:
    static constexpr const wchar_t* kFolderSddl = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    static constexpr const wchar_t* kFileSddl = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";
};

std::wstring own_image_path() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

// The host's machine on the road: the real preparation, arming, restart
// request and cancel against the road's site; the claim notice through the
// host's own sender to the run's notice pipe, which the road serves in the
// service's place.
class RoadMachine final : public reboot::RebootMachine {
public:
    explicit RoadMachine(RoadSite& road) : road_(road) {}
    bool portable_run() override { return true; }
    bool prepare(reboot::Grant& grant, std::string& reason) override {
        return reported(reboot::prepare(grant, reason, road_.site), "prepare", reason);
    }
    bool arm_resume_service(std::string_view reboot_id, std::string& reason) override {
        return reported(reboot::arm_resume_service(reboot_id, reason, road_.site), "arm", reason);
    }
    bool restart_windows(std::string& reason) override {
        return reported(reboot::restart_windows(reason, road_.site), "restart", reason);
    }
    bool cancel_reservation(std::string_view reboot_id, std::string& reason) override {
        ++cancels;
        return reboot::cancel_reservation(reboot_id, reason, road_.site);
    }
    bool notify_claimed() override {
        ++claims;
        return notice_route && reboot::send_notice(static_cast<char>(reboot::NoticeCommand::claimed), *notice_route);
    }
    // Set in the resumed host: the run's notice pipe, the grant's reboot id
    // and the road process as the service.
    std::optional<reboot::NoticeRoute> notice_route;
    int cancels = 0;
    int claims = 0;

private:
    // A refused step names its reason, for the road's log.
    static bool reported(bool done, const char* step, const std::string& reason) {
        if (!done) std::fprintf(stderr, "%s refused: %s (%lu)\n", step, reason.c_str(), GetLastError());
        return done;
    }
    RoadSite& road_;
};

Json send_to_host(DevControl& control, Json message) {
    return control.command(Json{{"type", "dev.session.send"}, {"message", std::move(message)}});
}

std::string pc_number_of(HostApp& app) {
    std::lock_guard lock(app.registration_mutex);
    return app.pc_number;
}

// The host's window handles what the server sends only while it is pumped.
Json host_line(HostUnderTest& host, DevControl& control, const std::string& type, std::uint64_t after) {
    Json line;
    host.pump_until(
        [&] {
            line = control.find_line(type, after, 20);
            return !line.is_null();
        },
        20000);
    check(!line.is_null(), type.c_str());
    return line.get("message");
}

reboot::ReservationState state_of(HostApp& app) {
    std::lock_guard lock(app.reboot_mutex);
    return app.reservation.state;
}

void configure_server(DevControl& control) {
    control.command(Json{{"type", "dev.session.config"},
                         {"autoAccept", false},
                         {"directTransport", false},
                         {"started", Json{{"rebootResume", true}}},
                         {"register", "normal"},
                         {"pings", "answer"}});
    control.command(Json{{"type", "dev.direct.config"}, {"enabled", false}});
}

DWORD service_start_type(const std::wstring& run_id) {
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueService service(OpenServiceW(manager.get(), reboot::resume_service_name(run_id).c_str(),
                                             SERVICE_QUERY_CONFIG));
    if (!service) return 0xFFFFFFFF;
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::string buffer(needed, '\0');
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    return QueryServiceConfigW(service.get(), config, needed, &needed) ? config->dwStartType : 0xFFFFFFFF;
}

// --- before the restart ---

// cancel: the customer cancels at the commit instead of the restart.
int run_before(const std::wstring& road_folder, const std::wstring& run_id, bool cancel) {
    qor::NetworkRuntime runtime;
    RoadSite road(road_folder, run_id);
    road.create_run();
    RoadMachine machine(road);
    DevControl control;
    configure_server(control);
    const std::uint64_t start = control.last_seq();

    HostUnderTest host;
    host.app.reboot_machine = &machine;
    // What resume_supported() answers in an elevated portable run.
    host.app.reboot_resume_supported = true;
    host.start();
    const Json registration = host_line(host, control, "host.register", start);
    check(registration.get("rebootResume") == Json(1), "the registration offers reboot resume");
    check(host.pump_until([&] { return host.app.registered.load(); }), "registered");

    check(host.request_operator(host_server::kOperatorId), "the customer's request");
    host_line(host, control, "host.request", start);
    check(host.pump_until([&] { return host.count(UiEventKind::request_accepted) > 0; }), "request accepted");
    const Json session = control.command(Json{{"type", "dev.session.accept"}});
    check(host.pump_until([&] { return host.count(UiEventKind::session_started) > 0 && host.app.session_live.load(); }),
          "session started");
    const Json session_id = session.get("sessionId");
    std::string request_id;
    {
        std::lock_guard lock(host.app.binding_mutex);
        request_id = host.app.binding.requestId;
    }
    say("before: registered, support session live");

    std::uint64_t after = control.last_seq();
    send_to_host(control, Json{{"type", "reboot.requested"},
                               {"rebootId", kRebootId},
                               {"sessionId", session_id},
                               {"operatorId", host_server::kOperatorId},
                               {"supportId", pc_number_of(host.app)},
                               {"operatorName", "김민지"}});
    host_line(host, control, "reboot.prepare", after);
    after = control.last_seq();
    send_to_host(control, Json{{"type", "reboot.prepared"},
                               {"rebootId", kRebootId},
                               {"sessionId", session_id},
                               {"operatorId", host_server::kOperatorId},
                               {"supportId", pc_number_of(host.app)},
                               {"resumeToken", kResumeToken},
                               {"remainingSeconds", 900}});
    const Json commit = host_line(host, control, "reboot.commit", after);
    check(commit.get("resumeToken").string_or("") == kResumeToken, "the commit carries the token");
    check(state_of(host.app) == reboot::ReservationState::commit_sent, "commit sent");
    say("before: requested -> prepare -> prepared -> commit (records and one-use service prepared)");

    if (cancel) {
        // The customer's cancel button while the reservation is in progress.
        after = control.last_seq();
        SendMessageW(host.app.main_window, WM_COMMAND, MAKEWPARAM(108, BN_CLICKED), 0);
        const Json cancelled = host_line(host, control, "reboot.cancel", after);
        check(cancelled.get("rebootId").string_or("") == kRebootId, "reboot.cancel names the reservation");
        check(host.status_text() == kCancelled && state_of(host.app) == reboot::ReservationState::cancelled,
              "the cancel shown");
        const auto gone = [&](const wchar_t* name) {
            return GetFileAttributesW(road.site.run.file(name).c_str()) == INVALID_FILE_ATTRIBUTES;
        };
        check(gone(reboot::kHoldFileName) && gone(reboot::kLeaseFileName) && service_start_type(run_id) == 0xFFFFFFFF,
              "the records and the one-use service removed");
        check(host.app.session_live.load(), "the support goes on");
        say("cancel: the customer's cancel sends reboot.cancel; records and service removed, support goes on");
        return 0;
    }

    // The server ends the session for the restart, then commits.
    send_to_host(control, Json{{"type", "session.ended"},
                               {"sessionId", session_id},
                               {"requestId", request_id},
                               {"reason", "request.rebooting"},
                               {"rebootId", kRebootId}});
    after = control.last_seq();
    send_to_host(control, Json{{"type", "reboot.committed"}, {"rebootId", kRebootId}, {"sessionId", session_id}});
    check(host.pump_until([&] { return host.app.restart_accepted.load(); }), "the restart accepted");
    check(host.status_text() == kRestartAccepted, "the restart shown");
    check(road.restart.requests == 1 && machine.cancels == 0, "one restart request, no cancel");
    say("before: committed -> service armed -> restart requested");

    // Windows ends the session for the restart; the process goes with it.
    SendMessageW(host.app.main_window, WM_QUERYENDSESSION, 0, 0);
    check(host.app.ending_for_reboot.load(), "ending for the restart");
    SendMessageW(host.app.main_window, WM_ENDSESSION, TRUE, 0);
    check(machine.cancels == 0 && control.find_line("reboot.cancel", after, 200).is_null(),
          "the end of the session keeps the reservation");
    say("before: Windows ends the session; the host process ends");
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

// --- after the restart ---

// service_pid: the road process, which serves the notice pipe in the
// service's place.
int run_after(const std::wstring& road_folder, const std::wstring& run_id, DWORD service_pid) {
    qor::NetworkRuntime runtime;
    RoadSite road(road_folder, run_id);
    road.restore_descriptors();
    // The grant as the service hands it over: the sealed lease of this run.
    reboot::LeaseRecord lease{};
    check(reboot::read_lease(lease, road.site.run, road.facts.facts), "the lease");
    reboot::Grant grant;
    lease.to_grant(grant);
    qor::secure_wipe(&lease, sizeof lease);
    RoadMachine machine(road);
    machine.notice_route = reboot::NoticeRoute{
        reboot::notice_pipe_name_for(run_id), grant.rebootId, service_pid, [](HANDLE server, std::uint32_t) {
            return WaitForSingleObject(server, 0) == WAIT_TIMEOUT &&
                   reboot::same_path_ignoring_case(::process_image_path(server), own_image_path());
        }};
    DevControl control;
    configure_server(control);
    const std::uint64_t start = control.last_seq();

    HostUnderTest host(true, grant);
    host.app.reboot_machine = &machine;
    check(host.app.resume_mode.load() && state_of(host.app) == reboot::ReservationState::committed, "the grant accepted");
    host.start();
    const Json registration = host_line(host, control, "host.register", start);
    check(registration.get("rebootResume") == Json(1) &&
              registration.get("deviceId").string_or("") == grant.deviceId,
          "registration with the grant's credentials");
    const Json claim = host_line(host, control, "reboot.claim", start);
    check(claim.get("rebootId").string_or("") == kRebootId && claim.get("resumeToken").string_or("") == kResumeToken,
          "the claim");
    check(host.pump_until([&] { return host.status_text() == kClaimSent; }), "the claim shown");
    say("after: resumed host registered with the grant, reboot.claim sent");

    const std::string request_id = "resumed-request-1";
    const std::string session_id = "resumed-session-1";
    send_to_host(control, Json{{"type", "host.requested"},
                               {"requestId", request_id},
                               {"ticket", "R-1"},
                               {"operatorId", grant.operatorId},
                               {"operatorName", grant.operatorName},
                               {"rebootResume", true},
                               {"rebootId", kRebootId},
                               {"previousSessionId", grant.sessionId},
                               {"supportId", grant.supportId}});
    check(host.pump_until([&] { return state_of(host.app) == reboot::ReservationState::request_registered; }),
          "the request registered again");
    std::uint64_t after = control.last_seq();
    send_to_host(control, Json{{"type", "session.requested"},
                               {"sessionId", session_id},
                               {"requestId", request_id},
                               {"operatorId", grant.operatorId},
                               {"rebootResume", true},
                               {"rebootId", kRebootId},
                               {"previousSessionId", grant.sessionId},
                               {"supportId", grant.supportId}});
    host_line(host, control, "session.accept", after);
    send_to_host(control, Json{{"type", "session.started"},
                               {"sessionId", session_id},
                               {"requestId", request_id},
                               {"operatorId", grant.operatorId},
                               {"directTransport", false},
                               {"rebootResume", true},
                               {"fileControlVersion", 1},
                               {"rebootId", kRebootId},
                               {"previousSessionId", grant.sessionId}});
    check(host.pump_until([&] {
              std::lock_guard lock(host.app.reboot_mutex);
              return host.app.reservation.state == reboot::ReservationState::request_confirmed &&
                     host.app.resume_grant && host.app.resume_grant->resumeToken.empty();
          }),
          "the continuing session confirmed, notice C answered, token gone");
    check(host.pump_until([&] { return host.app.session_live.load(); }), "the resumed session live");
    say("after: host.requested, session.requested and session.started with previousSessionId; notice 'C' to "
        "the service");

    send_to_host(control, Json{{"type", "session.ended"},
                               {"sessionId", session_id},
                               {"requestId", request_id},
                               {"reason", "operator_ended"}});
    check(host.pump_until([&] { return !host.app.resume_mode.load() && host.app.keep_resumed_credentials.load(); }),
          "an ordinary host after the support");
    check(machine.cancels == 0 && machine.claims == 1, "no cancel and one claim notice on the road");
    check(control.violations().as_array().empty(), "every line both hosts sent has exactly its members");
    say("after: support ended; the resumed host is an ordinary host");
    return 0;
}

// --- the test itself and the service's part ---

// Starts one role of the road as a process of its own and waits for its
// exit code (99 when it did not end in time). `beside`, when given, runs on
// a thread of its own with the started process's handle and id while the
// process runs; it must return once that process has ended.
int start_and_wait(const std::wstring& role, const std::wstring& road_folder, const std::wstring& run_id,
                   DWORD timeout_ms, const std::function<void(HANDLE, DWORD)>& beside = {}) {
    const std::wstring self = own_image_path();
    std::wstring command = L"\"" + self + L"\" " + role + L" \"" + road_folder + L"\" " + run_id + L" " +
                           std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    check(CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info) != 0,
          "start a host process");
    const UniqueKernelHandle process(info.hProcess);
    const UniqueKernelHandle thread(info.hThread);
    qor::WorkerThread beside_thread;
    if (beside) beside_thread = qor::WorkerThread([&] { beside(process.get(), info.dwProcessId); });
    if (WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        WaitForSingleObject(process.get(), INFINITE);
    }
    beside_thread = {};
    DWORD code = 99;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// The service's notice thread for the resumed host of the road: the shipped
// serve_notices on the run's notice pipe, with the road's lease, the started
// host and the diagnostics stages it would record kept here.
class RoadNoticeThread {
public:
    RoadNoticeThread(const reboot::LeaseRecord& lease, const std::wstring& run_id) : lease_(lease), run_id_(run_id) {}
    ~RoadNoticeThread() { qor::secure_wipe(&lease_, sizeof lease_); }

    // Runs until the host has ended (or the thread ends the service).
    void serve(HANDLE host, DWORD host_pid) {
        try {
            DWORD host_session = 0;
            check(ProcessIdToSessionId(host_pid, &host_session) != 0, "the host's session");
            reboot::NoticeContext context{
                stop_.get(), host, &claimed, &lease_, host_pid, host_session, reboot::notice_pipe_name_for(run_id_),
                [host_pid, host_session](HANDLE pipe) {
                    ULONG pid = 0;
                    ULONG session = 0;
                    return GetNamedPipeClientProcessId(pipe, &pid) && pid == host_pid &&
                           GetNamedPipeClientSessionId(pipe, &session) && session == host_session;
                },
                [] { return unix_seconds_now(); },
                [this](std::uint32_t stage, std::uint32_t result, std::uint32_t detail) {
                    records.push_back({stage, result, detail});
                }};
            reboot::serve_notices(context);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    bool stopped() const { return WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

    std::atomic<bool> claimed{false};
    // Written by the notice thread, read after it ended.
    std::vector<std::array<std::uint32_t, 3>> records;  // stage, result, detail
    std::string failure;

private:
    reboot::LeaseRecord lease_;
    std::wstring run_id_;
    UniqueKernelHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

int run_road() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t run_id[33];
    swprintf(run_id, 33, L"%08lx%08lx%016llx", GetCurrentProcessId(), GetTickCount(),
             static_cast<unsigned long long>(GetTickCount64() * 2654435761ull));
    const std::wstring road_folder = std::wstring(temp) + L"vln-road-" + run_id;
    check(CreateDirectoryW(road_folder.c_str(), nullptr) != 0, "the road's folder");
    RoadSite road(road_folder, run_id);
    int result = 1;
    try {
        say("road: a reservation the customer cancels");
        check(start_and_wait(L"cancel", road_folder, run_id, 60000) == 0, "the cancelled reservation");
        road.remove_run();
        say("road: the host before the restart (simulated restart: Wine has no real one)");
        check(start_and_wait(L"before", road_folder, run_id, 60000) == 0, "the host before the restart");
        check(service_start_type(run_id) == SERVICE_AUTO_START, "the one-use service armed for the next boot");

        // The "restart": the host is gone and the System log has a new boot.
        road.boot.advance();
        road.restore_descriptors();
        reboot::LeaseRecord lease{};
        check(reboot::read_lease(lease, road.site.run, road.facts.facts), "the service reads the lease");
        const reboot::BootProof boot =
            road.boot.boot_event_by_record_id({lease.bootRecordId, lease.bootTime});
        check(lease.hold.state == static_cast<std::uint32_t>(reboot::HoldState::armed) &&
                  boot.status == reboot::BootProofStatus::found && boot.recordId != lease.bootRecordId,
              "an armed hold and a new boot");
        RoadNoticeThread notices(lease, run_id);
        qor::secure_wipe(&lease, sizeof lease);
        say("road: restarted (boot log advanced); the service's part: armed hold, new boot, lease read");

        check(start_and_wait(L"after", road_folder, run_id, 60000,
                             [&notices](HANDLE host, DWORD host_pid) { notices.serve(host, host_pid); }) == 0,
              "the resumed host");
        check(notices.failure.empty(), "the notice thread");
        check(notices.claimed.load() && !notices.stopped() &&
                  notices.records == std::vector<std::array<std::uint32_t, 3>>{{18, 1, 0}},
              "notice 'C' reached the service's notice thread, which recorded the claim");
        road.restore_descriptors();
        check(reboot::remove_resume_service(false, road.site) && service_start_type(run_id) == 0xFFFFFFFF,
              "the service removed");
        say("road: notice 'C' accepted and recorded by the service's notice thread; service removed");
        result = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "road failed: %s\n", e.what());
    }
    road.remove_run();
    DeleteFileW((road_folder + L"\\boot.txt").c_str());
    RemoveDirectoryW(road_folder.c_str());
    if (result == 0) say("road: reboot and resume held");
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring role = argc > 1 ? argv[1] : L"road";
    try {
        if (role == L"road") return run_road();
        if (argc == 5 && role == L"before") return run_before(argv[2], argv[3], false);
        if (argc == 5 && role == L"cancel") return run_before(argv[2], argv[3], true);
        if (argc == 5 && role == L"after") return run_after(argv[2], argv[3], std::wcstoul(argv[4], nullptr, 10));
        std::fprintf(stderr, "usage: reboot_road_fixture [road]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%ls failed: %s\n", role.c_str(), e.what());
        return 1;
    }
}
