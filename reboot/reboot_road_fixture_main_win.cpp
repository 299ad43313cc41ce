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
//           plays the service's part (the sealed lease, the notice pipe),
//           starts "after", and removes the service and the records.
//   before  the host before the restart: registers, asks for support, the
//           operator asks for a restart, the host prepares and commits, arms
//           the service and asks Windows to restart; then Windows ends the
//           session and the process ends.
//   after   the resumed host: its grant from the lease, registration with the
//           grant's credentials, the one claim, the continuing request and
//           session, notice 'C', and after the support an ordinary host.
//
// Usage: reboot_road_fixture road   (the others are started by "road").
// The exit code is 0 when the road held; otherwise a message on stderr says
// which step failed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/connection.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "host/server_tests/server_harness.h"
#include "reboot/boot_proof.h"
#include "reboot/notice_message.h"
#include "reboot/reboot_machine.h"
#include "reboot/reboot_preparation.h"
#include "reboot/record_files.h"
#include "reboot/runtime_checks.h"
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

std::wstring notice_pipe_name(const std::wstring& run_id) { return L"\\\\.\\pipe\\vln-road-notice-" + run_id; }

// The host's machine on the road: the real preparation, arming, restart
// request and cancel against the road's site; the claim notice to the pipe
// the road serves in the service's place.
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
        const std::wstring name = notice_pipe_name(road_.site.run.runId);
        if (!WaitNamedPipeW(name.c_str(), 5000)) return false;
        const UniqueKernelHandle pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!pipe) return false;
        const reboot::NoticeMessage message = reboot::build_notice('C', kRebootId);
        DWORD moved = 0;
        std::uint8_t reply = 0;
        return WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &moved, nullptr) &&
               moved == message.size() && ReadFile(pipe.get(), &reply, 1, &moved, nullptr) && moved == 1 &&
               reply == 1;
    }
    int cancels = 0;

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

int run_after(const std::wstring& road_folder, const std::wstring& run_id) {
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
    check(machine.cancels == 0, "no cancel on the road");
    check(control.violations().as_array().empty(), "every line both hosts sent has exactly its members");
    say("after: support ended; the resumed host is an ordinary host");
    return 0;
}

// --- the test itself and the service's part ---

int start_and_wait(const std::wstring& role, const std::wstring& road_folder, const std::wstring& run_id,
                   DWORD timeout_ms, const std::function<void()>& while_running = {}) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + role + L" \"" + road_folder + L"\" " + run_id;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    check(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info) != 0,
          "start a host process");
    const UniqueKernelHandle process(info.hProcess);
    const UniqueKernelHandle thread(info.hThread);
    if (while_running) while_running();
    if (WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 99);
        return 99;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

// The notice pipe in the service's place: one claim, answered when it names
// the reservation.
class NoticeServer {
public:
    explicit NoticeServer(const std::wstring& run_id)
        : name_(notice_pipe_name(run_id)),
          pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 64,
                                 64, 0, nullptr)) {
        check(pipe_.get() != INVALID_HANDLE_VALUE, "the notice pipe");
        thread_ = std::thread([this] {
            if (!ConnectNamedPipe(pipe_.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
            reboot::NoticeMessage message{};
            DWORD got = 0;
            if (!ReadFile(pipe_.get(), message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) return;
            const std::optional<char> command = reboot::accepted_notice(message.data(), got, kRebootId);
            if (!command) return;
            received = *command;
            const std::uint8_t reply = 1;
            DWORD written = 0;
            WriteFile(pipe_.get(), &reply, 1, &written, nullptr);
            FlushFileBuffers(pipe_.get());
        });
    }
    ~NoticeServer() {
        // A client that never came: connect once so the wait ends.
        CloseHandle(CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        thread_.join();
    }
    std::atomic<char> received{0};

private:
    struct PipeCloser {
        void operator()(HANDLE h) const {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    };
    std::wstring name_;
    std::unique_ptr<void, PipeCloser> pipe_;
    std::thread thread_;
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
        qor::secure_wipe(&lease, sizeof lease);
        say("road: restarted (boot log advanced); the service's part: armed hold, new boot, lease read");

        char notice = 0;
        {
            NoticeServer notices(run_id);
            check(start_and_wait(L"after", road_folder, run_id, 60000) == 0, "the resumed host");
            notice = notices.received.load();
        }
        check(notice == 'C', "notice 'C' reached the service");
        road.restore_descriptors();
        check(reboot::remove_resume_service(false, road.site) && service_start_type(run_id) == 0xFFFFFFFF,
              "the service removed");
        say("road: notice 'C' received; service removed");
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
        if (argc == 4 && role == L"before") return run_before(argv[2], argv[3], false);
        if (argc == 4 && role == L"cancel") return run_before(argv[2], argv[3], true);
        if (argc == 4 && role == L"after") return run_after(argv[2], argv[3]);
        std::fprintf(stderr, "usage: reboot_road_fixture [road]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%ls failed: %s\n", role.c_str(), e.what());
        return 1;
    }
}
