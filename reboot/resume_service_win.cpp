// The one-use reboot-resume service ("--reboot-service", LocalSystem,
// session 0): after the restart it proves the reservation and the new boot,
// waits for the same customer's logon inside the window, starts the resumed
// host suspended with the customer's own normal-rights token, records the
// start, returns itself to demand start, lets the host run, hands it its
// grant, serves its notices and broker requests, and finally removes itself
// and the reservation. ServiceMain runs the flow and the broker loop; the
// notice thread and the control handler meet it only through the stop event.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#include "foundation/secret_bytes.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "reboot/boot_log.h"
#include "reboot/diagnostics_file.h"
#include "reboot/notice_message.h"
#include "reboot/record_files.h"
#include "reboot/reboot_preparation.h"
#include "reboot/resume_channel.h"
#include "reboot/resume_pipes.h"
#include "reboot/resume_service.h"
#include "reboot/resume_service_rules.h"
#include "reboot/resume_serving.h"
#include "reboot/resume_stops.h"
#include "reboot/root_checks.h"
#include "reboot/runtime_checks.h"
#include "reboot/verified_resume_state.h"
#include "uac/broker_entries.h"
#include "uac/broker_seams.h"
#include "uac/broker_service.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

constexpr std::uint32_t kInProgress = 0, kCompleted = 1, kFailed = 2, kCancelled = 3, kExpired = 4;
constexpr DWORD kLogonPollMs = 500;
constexpr DWORD kStopWaitHintMs = 10000;
constexpr DWORD kTransferMs = 5000;
constexpr DWORD kNoticeConnectMs = 250;
constexpr std::uint64_t kExchangeConnectSeconds = 60;
// The error recorded for a part of the service that ended by an exception.
constexpr DWORD kFailedByException = ERROR_INTERNAL_ERROR;

const wchar_t* const kProcessSddlHead = L"O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)";

std::mutex& status_mutex() {
    static std::mutex mutex;
    return mutex;
}
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
// The stop event that the control handler sets. The handler sets it while it
// holds the status mutex, and the slot is withdrawn under the same mutex, so
// once withdraw_stop_event has returned no handler still uses the handle and
// its owner may close it.
std::atomic<HANDLE> g_stop_event{nullptr};
void withdraw_stop_event() {
    std::lock_guard lock(status_mutex());
    g_stop_event.exchange(nullptr);
}
std::function<void(HANDLE, std::uint32_t, std::uint32_t, std::wstring_view, HANDLE)>& broker_handler() {
    static std::function<void(HANDLE, std::uint32_t, std::uint32_t, std::wstring_view, HANDLE)> handler;
    return handler;
}

void report_status_locked(DWORD state, DWORD exit_code) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwWin32ExitCode = exit_code;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? kStopWaitHintMs : 0;
    if (g_status_handle) SetServiceStatus(g_status_handle, &status);
}

std::uint64_t unix_now() {
    return unix_seconds_now();
}

struct LocalDescriptor {
    PSECURITY_DESCRIPTOR value = nullptr;
    LocalDescriptor() = default;
    explicit LocalDescriptor(const std::wstring& sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &value, nullptr)) {
            value = nullptr;
        }
    }
    LocalDescriptor(const LocalDescriptor&) = delete;
    LocalDescriptor& operator=(const LocalDescriptor&) = delete;
    ~LocalDescriptor() {
        if (value) LocalFree(value);
    }
    explicit operator bool() const { return value != nullptr; }
};

std::wstring customer_sid_of(const LeaseRecord& lease) {
    const std::u16string_view sid = record_text::text(lease.origin.userSid, kSidChars);
    return std::wstring(sid.begin(), sid.end());
}

std::wstring run_file(const wchar_t* name) {
    return uac::installation_root() + L"\\" + name;
}

struct EnvironmentBlock {
    void* value = nullptr;
    ~EnvironmentBlock() { reset(); }
    void reset() {
        if (value) DestroyEnvironmentBlock(value);
        value = nullptr;
    }
};

bool user_token_matches(HANDLE token, const std::wstring& sid, std::uint32_t session, BootIdentity before,
                        BootIdentity after, const HoldRecord& hold) {
    return user_logon_matches(sid, uac::token_user_sid_string(token), token_logon_id(token), session_active(session),
                              token_not_elevated(token), before, after, hold.notBefore, hold.notAfter, unix_now());
}

}  // namespace

void set_broker_handler(BrokerHandler&& handler) {
    broker_handler() = std::move(handler);
}

void report_service_status(std::uint32_t state, std::uint32_t exit_code) {
    std::lock_guard lock(status_mutex());
    report_status_locked(state, exit_code);
}

DWORD apply_object_security(HANDLE object, PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner ||
        !GetSecurityDescriptorGroup(descriptor, &group, &defaulted) || !group ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) {
        return kPolicyRefusal;
    }
    return SetSecurityInfo(object, SE_KERNEL_OBJECT,
                           OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                               PROTECTED_DACL_SECURITY_INFORMATION,
                           owner, group, dacl, nullptr);
}

bool protect_service_process(const std::wstring& user_sid) {
    const LocalDescriptor descriptor(std::wstring(kProcessSddlHead) + L"(A;;0x101000;;;" + user_sid + L")");
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    if (!descriptor || !GetSecurityDescriptorOwner(descriptor.value, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor.value, &present, &dacl, &defaulted) || !present) {
        return false;
    }
    return SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

UniqueKernelHandle duplicate_user_token(HANDLE user_token, const std::wstring& user_sid) {
    const LocalDescriptor descriptor(std::wstring(kProcessSddlHead) + L"(A;;0x8;;;" + user_sid + L")");
    if (!descriptor) return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.value, FALSE};
    HANDLE duplicate = nullptr;
    if (!DuplicateTokenEx(user_token, TOKEN_ALL_ACCESS, &attributes, SecurityImpersonation, TokenPrimary, &duplicate)) {
        return {};
    }
    return UniqueKernelHandle(duplicate);
}

DWORD restrict_process_objects(HANDLE process, HANDLE thread, HANDLE session_user_token, const std::wstring& user_sid,
                               std::uint32_t session, PSECURITY_DESCRIPTOR process_descriptor,
                               PSECURITY_DESCRIPTOR thread_descriptor) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, WRITE_OWNER | WRITE_DAC | TOKEN_ADJUST_DEFAULT | TOKEN_QUERY, &raw)) {
        return GetLastError();
    }
    const UniqueKernelHandle token(raw);
    TOKEN_STATISTICS session_stats{}, new_stats{};
    DWORD length = 0, token_session = 0;
    if (!GetTokenInformation(session_user_token, TokenStatistics, &session_stats, sizeof session_stats, &length) ||
        !GetTokenInformation(token.get(), TokenStatistics, &new_stats, sizeof new_stats, &length) ||
        !GetTokenInformation(token.get(), TokenSessionId, &token_session, sizeof token_session, &length)) {
        return GetLastError();
    }
    const bool customer =
        session != 0 && token_session == session && new_stats.TokenType == TokenPrimary &&
        std::memcmp(&new_stats.TokenId, &session_stats.TokenId, sizeof(LUID)) != 0 &&
        std::memcmp(&new_stats.AuthenticationId, &session_stats.AuthenticationId, sizeof(LUID)) == 0 &&
        uac::token_user_sid_string(token.get()) == user_sid && token_not_elevated(token.get());
    if (!customer) return ERROR_INVALID_DATA;  // 13: not the token the service started the host with
    const LocalDescriptor token_descriptor(std::wstring(kProcessSddlHead) + L"(A;;0x8;;;" + user_sid + L")");
    const LocalDescriptor default_dacl(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x100800;;;OW)");
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (!token_descriptor || !default_dacl ||
        !GetSecurityDescriptorDacl(default_dacl.value, &present, &dacl, &defaulted) || !present || !dacl) {
        return kPolicyRefusal;
    }
    if (const DWORD error = apply_object_security(token.get(), token_descriptor.value)) return error;
    TOKEN_DEFAULT_DACL default_value{dacl};
    if (!SetTokenInformation(token.get(), TokenDefaultDacl, &default_value, sizeof default_value)) {
        return GetLastError();
    }
    if (const DWORD error = apply_object_security(process, process_descriptor)) return error;
    return apply_object_security(thread, thread_descriptor);
}

bool retry_transient(HANDLE stop_event, std::uint32_t stage, std::uint32_t error, std::uint32_t attempt,
                     std::uint64_t start_tick, const DiagnosticsWriter& record) {
    const std::optional<std::uint32_t> delay = retry_delay_ms(attempt, GetTickCount64() - start_tick, error);
    if (!delay) {
        record(stage, kFailed, error, 0);
        return false;
    }
    record(stage, kInProgress, error, 0);
    if (WaitForSingleObject(stop_event, *delay) == WAIT_TIMEOUT) return true;
    record(stage, kCancelled, ERROR_CANCELLED, 0);
    return false;
}

bool retry_transient(HANDLE stop_event, std::uint32_t stage, std::uint32_t error, std::uint32_t attempt,
                     std::uint64_t start_tick) {
    return retry_transient(stop_event, stage, error, attempt, start_tick,
                           [](std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail) {
                               record_diagnostics(stage, result, error, detail, 0);
                           });
}

std::optional<BootIdentity> check_new_boot(const LeaseRecord& lease, LeaseCheckSite& site, BootLog& boot,
                                           HANDLE stop_event, const DiagnosticsWriter& record) {
    const std::uint64_t start = GetTickCount64();
    for (std::uint32_t attempt = 1; attempt <= kMaxStartAttempts; ++attempt) {
        if (!lease_still_valid(lease, site)) {
            record(3, kFailed, ERROR_INVALID_DATA, 0);
            return std::nullopt;
        }
        const BootProof proof = boot.boot_event_by_record_id({lease.bootRecordId, lease.bootTime});
        if (proof.status == BootProofStatus::found) {
            record(2, kCompleted, 0, 2);
            return proof.identity();
        }
        if (proof.status != BootProofStatus::query_failed) {
            record(2, kFailed, ERROR_INVALID_DATA, 0);
            return std::nullopt;
        }
        const std::uint32_t error = proof.win32Error != 0 ? proof.win32Error : ERROR_INVALID_DATA;
        if (!retry_transient(stop_event, 2, error, attempt, start, record)) return std::nullopt;
    }
    return std::nullopt;
}

bool lease_still_valid(const LeaseRecord& lease, LeaseCheckSite& site) {
    OriginRecord origin{};
    struct Fresh {
        LeaseRecord lease{};
        ~Fresh() { secure_wipe(&lease, sizeof lease); }
    } fresh;
    if (!site.location_checked() || !load_origin_record_at(site.run, origin, nullptr, site.facts) ||
        !read_lease(fresh.lease, site.run, site.facts)) {
        return false;
    }
    if (fresh.lease.hold.state != static_cast<std::uint32_t>(HoldState::armed) ||
        std::memcmp(&fresh.lease, &lease, sizeof lease) != 0) {
        return false;
    }
    const OriginRecord& copy = lease.origin;
    if (std::memcmp(origin.runId, copy.runId, sizeof origin.runId) != 0 ||
        std::memcmp(origin.userSid, copy.userSid, sizeof origin.userSid) != 0 ||
        origin.windowsSessionId != copy.windowsSessionId || origin.processId != copy.processId ||
        origin.creationTime != copy.creationTime || origin.logonId != copy.logonId) {
        return false;
    }
    if (!site.service_armed()) return false;
    const std::uint64_t now = site.now();
    if (!(lease.hold.notBefore <= now && now < lease.hold.notAfter)) return false;
    for (std::size_t i = 0; i < kRuntimeFileCount; ++i) {
        if (file_sha256_hex(site.run.file(runtime_files[i].data()), site.facts) !=
            record_text::text(lease.runtimeDigests[i], kHexDigestBytes)) {
            return false;
        }
    }
    return true;
}

LeaseCheckSite system_lease_check_site(SC_HANDLE service) {
    return {this_run(), uac::system_trust_facts(), [] { return check_runtime_location(); },
            [service] { return resume_service_config_ok(service, false); }, [] { return unix_now(); }};
}

bool lease_still_valid(const LeaseRecord& lease, SC_HANDLE service) {
    LeaseCheckSite site = system_lease_check_site(service);
    return lease_still_valid(lease, site);
}

namespace {

// DisconnectNamedPipe throws away what the client has not read yet, so the
// reply stays on the pipe until the host closes its end (or the notice I/O
// time has passed, or the host has ended).
void await_client_close(HANDLE pipe, HANDLE client_process, DWORD timeout_ms) {
    std::uint8_t unexpected = 0;
    transfer_exact(pipe, &unexpected, 1, false, nullptr, client_process, timeout_ms);
}

}  // namespace

void serve_notices(NoticeContext& context) {
    const HANDLE stop = context.stopEvent;
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    const HoldRecord& hold = context.lease->hold;
    const std::string_view reboot_id = record_text::text(hold.rebootId, sizeof hold.rebootId);
    const std::wstring sid = customer_sid_of(*context.lease);
    for (;;) {
        if (WaitForSingleObject(context.hostProcess, 0) != WAIT_TIMEOUT) return;
        const std::uint64_t now = context.now();
        if (!context.claimed->load() && !(hold.notBefore <= now && now < hold.notAfter)) {
            SetEvent(stop);
            return;
        }
        UniqueKernelHandle pipe = create_user_pipe(context.pipeName, sid);
        if (!pipe) {
            SetEvent(stop);
            return;
        }
        if (connect_pipe_client(pipe.get(), stop, context.hostProcess, kNoticeConnectMs)) {
            if (context.clientAccepted(pipe.get())) {
                NoticeMessage message{};
                const bool whole = transfer_exact(pipe.get(), message.data(), kNoticeBytes, false, stop,
                                                  context.hostProcess, context.ioTimeoutMs);
                const std::optional<char> command =
                    whole ? accepted_notice(message.data(), message.size(), reboot_id) : std::nullopt;
                if (command) {
                    const NoticeOutcome outcome =
                        answer_notice(*command, context.claimed->load(), context.now(), hold.notBefore, hold.notAfter);
                    if (outcome.claim) context.claimed->exchange(true);
                    if (outcome.record) context.record(outcome.stage, outcome.result, outcome.detail);
                    std::uint8_t reply = outcome.reply;
                    if (transfer_exact(pipe.get(), &reply, 1, true, nullptr, context.hostProcess,
                                       context.ioTimeoutMs)) {
                        await_client_close(pipe.get(), context.hostProcess, context.ioTimeoutMs);
                    }
                    if (outcome.stop) SetEvent(stop);
                }
            }
            DisconnectNamedPipe(pipe.get());
        }
        pipe.reset();
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
    }
}

namespace {

// Everything the main function holds for one run of the service.
struct ServiceRun {
    struct Wiped {
        LeaseRecord lease{};
        ~Wiped() { secure_wipe(&lease, sizeof lease); }
    } plain;
    LeaseRecord& lease = plain.lease;
    UniqueKernelHandle stop;
    root229::UniqueServiceHandle scm;
    root229::UniqueServiceHandle service;
    UniqueKernelHandle host_process;
    UniqueKernelHandle host_thread;
    std::uint32_t host_pid = 0;
    std::uint32_t host_session = 0;
    std::atomic<bool> claimed{false};
    bool exchange_done = false;
    // From the host's start until ResumeThread let it run: whichever way the
    // run ends meanwhile, an exception included, the main stop ends it.
    bool host_suspended = false;
    BootIdentity after_boot;

    enum class Phase { starting, before_logon, after_logon };
    Phase phase = Phase::starting;

    ServiceRun() = default;
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;
    // The slot never outlives the event, whichever way the run ends.
    ~ServiceRun() { withdraw_stop_event(); }

    void early_stop(DWORD exit_code) {
        report_service_status(SERVICE_STOPPED, exit_code);
        withdraw_stop_event();
    }

    // The stops of resume_stops.h against this process's run folder.
    template <class Stop>
    void stop_with(Stop&& stop) {
        RebootSite reboot = system_reboot_site();
        ServiceStopSite site{reboot, [](std::uint32_t state, std::uint32_t code) { report_service_status(state, code); },
                             [] { withdraw_stop_event(); },
                             [](const LeaseRecord& done) { cleanup_run_after_resume(done); },
                             [](std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail,
                                std::uint32_t exit_code) { record_diagnostics(stage, result, error, detail, exit_code); }};
        stop(site);
    }
    void pre_logon_stop() {
        stop_with([this](ServiceStopSite& site) { reboot::pre_logon_stop(site, lease); });
    }
    void main_stop() {
        stop_with([this](ServiceStopSite& site) {
            reboot::main_stop(site, lease, {host_process.get(), claimed.load(), exchange_done, host_suspended});
        });
    }

    bool stopping() const { return WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0; }

    // The stop for a run that an exception ended: the stop its phase takes,
    // after recording the failure; if that stop fails too, at least the
    // final status.
    void stop_after_exception() noexcept;

    bool boot_check();
    // The customer's token and session, or nothing when the wait ended.
    UniqueKernelHandle wait_for_logon(std::uint64_t& first_match_tick, std::uint32_t& session);
    void start_and_serve();
    bool exchange(HANDLE pipe);
    void broker_loop();
};

bool ServiceRun::boot_check() {
    LeaseCheckSite site = system_lease_check_site(service.get());
    const std::optional<BootIdentity> after =
        check_new_boot(lease, site, system_boot_log(), stop.get(),
                       [](std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail) {
                           record_diagnostics(stage, result, error, detail, 0);
                       });
    if (after) after_boot = *after;
    return after.has_value();
}

UniqueKernelHandle ServiceRun::wait_for_logon(std::uint64_t& first_match_tick, std::uint32_t& session) {
    const std::wstring sid = customer_sid_of(lease);
    const BootIdentity before{lease.bootRecordId, lease.bootTime};
    for (;;) {
        const std::uint64_t now = unix_now();
        if (now < lease.hold.notBefore || now >= lease.hold.notAfter ||
            (first_match_tick != 0 && GetTickCount64() - first_match_tick >= kRetryBudgetMs) || stopping()) {
            return {};
        }
        WTS_SESSION_INFOW* sessions = nullptr;
        DWORD count = 0;
        if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD) {
                record_diagnostics(5, kFailed, error, 0, 0);
                return {};
            }
        } else {
            UniqueKernelHandle match;
            bool refused = false;
            for (DWORD i = 0; i < count && !match && !refused; ++i) {
                const WTS_SESSION_INFOW& s = sessions[i];
                if (s.SessionId == 0 || s.State != WTSActive || !session_active(s.SessionId)) continue;
                HANDLE raw = nullptr;
                if (!WTSQueryUserToken(s.SessionId, &raw)) {
                    const DWORD error = GetLastError();
                    if (error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD) {
                        record_diagnostics(6, kFailed, error, 0, 0);
                        refused = true;
                    }
                    continue;
                }
                UniqueKernelHandle token(raw);
                if (user_token_matches(token.get(), sid, s.SessionId, before, after_boot, lease.hold)) {
                    match = std::move(token);
                    session = s.SessionId;
                }
            }
            WTSFreeMemory(sessions);
            if (refused) return {};
            if (match) return match;
        }
        if (WaitForSingleObject(stop.get(), kLogonPollMs) == WAIT_OBJECT_0) return {};
    }
}

bool ServiceRun::exchange(HANDLE pipe) {
    const std::uint64_t now = unix_now();
    if (now >= lease.hold.notAfter) return false;
    const std::uint64_t seconds = std::min<std::uint64_t>(lease.hold.notAfter - now, kExchangeConnectSeconds);
    if (!connect_pipe_client(pipe, stop.get(), host_process.get(), static_cast<DWORD>(seconds * 1000)) ||
        !check_pipe_client(pipe, host_pid, host_session, customer_sid_of(lease))) {
        record_diagnostics(12, kFailed, ERROR_TIMEOUT, 0, 0);
        return false;
    }
    struct WipedBinding {
        RootBinding value{};
        ~WipedBinding() { secure_wipe(&value, sizeof value); }
    } binding;
    if (!root229::build_root_binding(lease, binding.value)) {
        record_diagnostics(13, kFailed, GetLastError(), 0, 0);
        DisconnectNamedPipe(pipe);
        return false;
    }
    LeaseRecord sent = lease;
    std::uint8_t ack = 0;
    const bool ok =
        transfer_exact(pipe, &binding.value, sizeof binding.value, true, stop.get(), host_process.get(), kTransferMs) &&
        transfer_exact(pipe, &sent, sizeof sent, true, stop.get(), host_process.get(), kTransferMs) &&
        transfer_exact(pipe, &ack, 1, false, stop.get(), host_process.get(), kTransferMs) && ack == 1;
    secure_wipe(&sent, sizeof sent);
    record_diagnostics(14, ok ? kCompleted : kFailed, ok ? 0 : 13, 0, 0);
    DisconnectNamedPipe(pipe);
    return ok;
}

void ServiceRun::broker_loop() {
    const std::wstring sid = customer_sid_of(lease);
    BrokerConnections connections{
        resume_broker_pipe_name_for(portable_run_id()),
        sid,
        stop.get(),
        host_process.get(),
        [this, &sid](HANDLE pipe) { return check_pipe_client(pipe, host_pid, host_session, sid); },
        nullptr,
        [] { record_diagnostics(14, kInProgress, kFailedByException, 0, 0); }};
    if (broker_handler()) {
        connections.serve = [this, &sid](HANDLE pipe) {
            broker_handler()(pipe, host_pid, host_session, sid, stop.get());
        };
    }
    serve_broker_connections(connections);
}

void ServiceRun::start_and_serve() {
    const std::wstring sid = customer_sid_of(lease);
    const std::string reboot_id(record_text::text(lease.hold.rebootId, sizeof lease.hold.rebootId));
    std::uint64_t first_match_tick = 0;
    for (std::uint32_t attempt = 1; attempt <= kMaxStartAttempts; ++attempt) {
        record_diagnostics(5, kInProgress, 0, 0, 0);
        std::uint32_t session = 0;
        UniqueKernelHandle user_token = wait_for_logon(first_match_tick, session);
        if (!user_token) {
            const std::uint32_t result = stopping()                          ? kCancelled
                                         : unix_now() >= lease.hold.notAfter ? kExpired
                                                                             : kFailed;
            record_diagnostics(5, result, ERROR_TIMEOUT, 0, 0);
            return main_stop();
        }
        if (first_match_tick == 0) first_match_tick = GetTickCount64();
        const BootProof again = system_boot_log().boot_event_by_record_id({lease.bootRecordId, lease.bootTime});
        if (again.status != BootProofStatus::found || !(again.identity().recordId == after_boot.recordId) ||
            again.timeCreated != after_boot.timeCreated || !lease_still_valid(lease, service.get()) ||
            !user_token_matches(user_token.get(), sid, session, {lease.bootRecordId, lease.bootTime}, after_boot,
                                lease.hold)) {
            record_diagnostics(6, kFailed, 13, 0, 0);
            return main_stop();
        }
        record_diagnostics(6, kCompleted, 0, 120, 0);

        UniqueKernelHandle resume_pipe = create_user_pipe(resume_pipe_name_for(portable_run_id()), sid);
        const LocalDescriptor process_final(std::wstring(kProcessSddlHead) + L"(A;;0x101000;;;" + sid + L")");
        const LocalDescriptor thread_final(std::wstring(kProcessSddlHead) + L"(A;;0x100800;;;" + sid + L")");
        const LocalDescriptor creation(kProcessSddlHead);
        if (!resume_pipe || !process_final || !thread_final || !creation) {
            record_diagnostics(7, kFailed, GetLastError(), 0, 0);
            return main_stop();
        }
        UniqueKernelHandle token = duplicate_user_token(user_token.get(), sid);
        if (!token) {
            if (retry_transient(stop.get(), 8, GetLastError(), attempt, first_match_tick)) continue;
            return main_stop();
        }
        EnvironmentBlock environment;
        if (!CreateEnvironmentBlock(&environment.value, token.get(), FALSE)) {
            environment.value = nullptr;
            if (retry_transient(stop.get(), 9, GetLastError(), attempt, first_match_tick)) continue;
            return main_stop();
        }
        if (stopping() || GetTickCount64() - first_match_tick >= kRetryBudgetMs ||
            !lease_still_valid(lease, service.get()) ||
            !user_token_matches(token.get(), sid, session, {lease.bootRecordId, lease.bootTime}, after_boot,
                                lease.hold)) {
            record_diagnostics(10, kFailed, 13, 0, 0);
            return main_stop();
        }
        const std::wstring root = uac::installation_root();
        const std::wstring image = root + L"\\VLN-Host.exe";
        std::wstring command_line = resumed_host_command_line(image, reboot_id);
        SIZE_T list_size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        std::vector<std::uint8_t> list_bytes(list_size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
        DWORD64 policy = PROCESS_CREATION_MITIGATION_POLICY_EXTENSION_POINT_DISABLE_ALWAYS_ON;
        if (list_size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
            record_diagnostics(10, kFailed, GetLastError(), 0, 0);
            return main_stop();
        }
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, &policy, sizeof policy,
                                       nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DeleteProcThreadAttributeList(list);
            record_diagnostics(10, kFailed, error, 0, 0);
            return main_stop();
        }
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        wchar_t desktop[] = L"winsta0\\default";
        startup.StartupInfo.lpDesktop = desktop;
        startup.lpAttributeList = list;
        SECURITY_ATTRIBUTES process_attributes{sizeof process_attributes, creation.value, FALSE};
        SECURITY_ATTRIBUTES thread_attributes{sizeof thread_attributes, creation.value, FALSE};
        PROCESS_INFORMATION started{};
        const BOOL created = CreateProcessAsUserW(
            token.get(), image.c_str(), command_line.data(), &process_attributes, &thread_attributes, FALSE,
            EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.value,
            root.c_str(), &startup.StartupInfo, &started);
        const DWORD create_error = GetLastError();
        DeleteProcThreadAttributeList(list);
        if (!created) {
            if (retry_transient(stop.get(), 10, create_error, attempt, first_match_tick)) continue;
            return main_stop();
        }
        host_process.reset(started.hProcess);
        host_thread.reset(started.hThread);
        host_suspended = true;
        host_pid = started.dwProcessId;
        host_session = session;
        const DWORD restricted = restrict_process_objects(host_process.get(), host_thread.get(), user_token.get(), sid,
                                                          session, process_final.value, thread_final.value);
        // The main stop ends the host, which has not run yet.
        const auto abandon_host = [this](std::uint32_t stage, DWORD error) {
            record_diagnostics(stage, kFailed, error, 0, 0);
            main_stop();
        };
        if (restricted != 0) return abandon_host(8, restricted);
        record_diagnostics(10, kCompleted, 0, 256, 0);

        lease.hold.state = static_cast<std::uint32_t>(HoldState::host_started);
        lease.hold.hostProcessId = host_pid;
        lease.hold.hostSessionId = session;
        lease.hold.hostCreationTime = root229::process_creation_time(host_process.get());
        lease.resumeBootRecordId = after_boot.recordId;
        lease.resumeBootTime = after_boot.timeCreated;
        lease.resumeLogonId = token_logon_id(token.get());
        const std::wstring run_id = portable_run_id();
        const std::u16string_view run_id16(reinterpret_cast<const char16_t*>(run_id.data()), run_id.size());
        if (!lease.valid(run_id16) || lease.hold.hostCreationTime == 0 || !write_lease(lease, true) ||
            !write_protected_file(run_file(kHoldFileName), &lease.hold, sizeof lease.hold, true) ||
            !ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ||
            ResumeThread(host_thread.get()) == static_cast<DWORD>(-1)) {
            return abandon_host(11, GetLastError());
        }
        host_suspended = false;

        exchange_done = exchange(resume_pipe.get());
        resume_pipe.reset();
        if (!exchange_done) SetEvent(stop.get());

        NoticeContext context{stop.get(),
                              host_process.get(),
                              &claimed,
                              &lease,
                              host_pid,
                              session,
                              notice_pipe_name_for(portable_run_id()),
                              [this, &sid](HANDLE pipe) { return check_pipe_client(pipe, host_pid, host_session, sid); },
                              [] { return unix_now(); },
                              [](std::uint32_t stage, std::uint32_t result, std::uint32_t detail) {
                                  record_diagnostics(stage, result, 0, detail, 0);
                              }};
        serve_beside_notices(
            stop.get(), [&context] { serve_notices(context); }, [this] { broker_loop(); },
            [] { record_diagnostics(18, kFailed, kFailedByException, 0, 0); });
        host_thread.reset();
        return main_stop();
    }
    main_stop();
}

void ServiceRun::stop_after_exception() noexcept {
    try {
        switch (phase) {
            case Phase::starting: return early_stop(5);
            case Phase::before_logon:
                record_diagnostics(2, kFailed, kFailedByException, 0, 0);
                return pre_logon_stop();
            case Phase::after_logon:
                record_diagnostics(host_process ? 14 : 5, kFailed, kFailedByException, 0, 0);
                return main_stop();
        }
    } catch (...) {
        withdraw_stop_event();
        report_service_status(SERVICE_STOPPED, kFailedByException);
    }
}

void run_service(ServiceRun& run) {
    run.stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (run.stop) g_stop_event.exchange(run.stop.get());
    if (!run.stop || !uac::is_local_system_process(GetCurrentProcess()) || !check_runtime_location() ||
        !uac::enable_privilege(L"SeTcbPrivilege") || !uac::enable_privilege(L"SeAssignPrimaryTokenPrivilege") ||
        !uac::enable_privilege(L"SeIncreaseQuotaPrivilege") || !read_lease(run.lease)) {
        return run.early_stop(5);
    }
    if (run.lease.hold.state != static_cast<std::uint32_t>(HoldState::armed)) {
        record_diagnostics(3, kFailed, ERROR_ACCESS_DENIED, 0, 0);
        return run.early_stop(5);
    }
    record_diagnostics(1, kInProgress, 0, 5, 0);
    run.scm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (run.scm) {
        run.service.reset(OpenServiceW(run.scm.get(), resume_service_name().c_str(),
                                       DELETE | SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_QUERY_STATUS));
    }
    if (!run.service || !resume_service_config_ok(run.service.get(), false) ||
        !protect_service_process(customer_sid_of(run.lease))) {
        record_diagnostics(4, kFailed, ERROR_ACCESS_DENIED, 0, 0);
        return run.early_stop(5);
    }
    report_service_status(SERVICE_RUNNING, 0);
    record_diagnostics(4, kCompleted, 0, 0, 0);
    run.phase = ServiceRun::Phase::before_logon;
    if (!run.boot_check()) return run.pre_logon_stop();
    run.phase = ServiceRun::Phase::after_logon;
    run.start_and_serve();
}

void WINAPI resume_service_main(DWORD, LPWSTR*) {
    g_status_handle = RegisterServiceCtrlHandlerW(resume_service_name().c_str(), &resume_service_control_handler);
    if (!g_status_handle) return;
    report_service_status(SERVICE_START_PENDING, 0);
    // An exception must not end the service process: the stops below are
    // what report SERVICE_STOPPED and remove the service and the records.
    ServiceRun run;
    try {
        run_service(run);
    } catch (...) {
        run.stop_after_exception();
    }
}

}  // namespace

void WINAPI resume_service_control_handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
    std::lock_guard lock(status_mutex());
    report_status_locked(SERVICE_STOP_PENDING, 0);
    if (const HANDLE stop = g_stop_event.load()) SetEvent(stop);
}

std::uint32_t run_service_dispatcher() {
    if (!check_runtime_location() || !uac::is_local_system_process(GetCurrentProcess())) return 5;
    std::wstring name = resume_service_name();
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &resume_service_main}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return 0;
    return GetLastError();
}

}  // namespace qor::host::reboot

namespace qor::uac {

std::uint32_t run_reboot_service() {
    try {
        host::reboot::set_broker_handler(
            [](HANDLE pipe, std::uint32_t pid, std::uint32_t session, std::wstring_view sid, HANDLE stop) {
                serve_resume_broker_client(pipe, pid, session, sid, stop, system_broker_seams());
            });
        return host::reboot::run_service_dispatcher();
    } catch (...) {
        // The service never started, so nothing was made to be removed.
        return ERROR_INTERNAL_ERROR;
    }
}

}  // namespace qor::uac
