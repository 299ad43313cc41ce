// The resumed host's grant: before it touches the network it proves where
// it runs, reaches the genuine one-use service over the resume pipe,
// receives the root binding and the plain lease, checks both against its
// own process, user, session, boot, window and program file, acknowledges,
// and keeps the verified state and its link to the service.
#include <windows.h>

#include <cstring>

#include "foundation/secret_bytes.h"
#include "foundation/unique_handle.h"
#include "host/host_app.h"
#include "reboot/boot_log.h"
#include "reboot/reboot_records.h"
#include "reboot/reboot_services.h"
#include "reboot/record_files.h"
#include "reboot/resume_channel.h"
#include "reboot/resume_pipes.h"
#include "reboot/root_checks.h"
#include "reboot/runtime_checks.h"
#include "reboot/trust_failure.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

constexpr ULONGLONG kPipeOpenWindowMs = 10000;
constexpr DWORD kPipeOpenRetryMs = 50;
constexpr DWORD kRecordReadMs = 10000;
constexpr DWORD kAckWriteMs = 1000;

bool refuse(std::string& reason, const char* code, DWORD error) {
    reason = code;
    SetLastError(error);
    return false;
}

// A refused trust check: its own reason, with the recorded error when
// there is one, else the thread's last error.
bool refuse_root_check(std::string& reason) {
    const DWORD last = GetLastError();
    const root229::Failure failure = root229::failure();
    reason = root229::failure_reason_name();
    SetLastError(failure.reason != 0 ? failure.win32Error : last);
    return false;
}

struct PlainLease {
    LeaseRecord lease{};
    RootBinding binding{};
    ~PlainLease() {
        secure_wipe(&lease, sizeof lease);
        secure_wipe(&binding, sizeof binding);
    }
};

UniqueKernelHandle open_resume_pipe(const std::wstring& run_id, DWORD& error) {
    const std::wstring name = resume_pipe_name_for(run_id);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        std::uint32_t open_error = 0;
        UniqueKernelHandle pipe = uac::open_pipe_client(name, &open_error);
        if (pipe) return pipe;
        error = open_error;
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
            GetTickCount64() - start >= kPipeOpenWindowMs) {
            return {};
        }
        Sleep(kPipeOpenRetryMs);
    }
}

HANDLE duplicate_process(HANDLE process) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The received lease describes this very process and this boot: the host the
// service started (process, creation time, session, logon), the boot the
// service found, the customer, the window and the image in the run folder.
bool lease_fits_this_process(const LeaseRecord& lease, const OriginRecord& origin, std::string_view reboot_id,
                             std::uint64_t logon_id, root229::CheckFacts& facts, DWORD& error) {
    error = 13;
    const std::wstring run_id = portable_run_id();
    const std::u16string_view run_id16(reinterpret_cast<const char16_t*>(run_id.data()), run_id.size());
    if (!lease.valid(run_id16)) return false;
    const BootProof proof = facts.boot.boot_event_by_record_id({lease.bootRecordId, lease.bootTime});
    if (proof.status != BootProofStatus::found || proof.recordId != lease.resumeBootRecordId ||
        proof.timeCreated != lease.resumeBootTime) {
        if (proof.win32Error != 0) error = proof.win32Error;
        return false;
    }
    std::uint32_t session = 0, session_error = 0;
    if (!facts.trust.processes.process_session(GetCurrentProcessId(), session, session_error)) return false;
    const HoldRecord& hold = lease.hold;
    const std::u16string_view sid = record_text::text(origin.userSid, kSidChars);
    const std::uint64_t now = unix_seconds_now();
    const std::wstring image = uac::installation_root() + L"\\VLN-Host.exe";
    return logon_id == lease.resumeLogonId && hold.state == static_cast<std::uint32_t>(HoldState::host_started) &&
           hold.hostProcessId == GetCurrentProcessId() &&
           hold.hostCreationTime == root229::process_creation_time(GetCurrentProcess()) &&
           hold.hostSessionId == session && record_text::text(hold.rebootId, sizeof hold.rebootId) == reboot_id &&
           record_text::text(lease.origin.userSid, kSidChars) == sid &&
           record_text::text(hold.userSid, kSidChars) == sid && hold.notBefore <= now && now < hold.notAfter &&
           session_active(session, facts.trust) &&
           file_sha256_hex(image, facts.trust) == record_text::text(hold.runtimeDigest, sizeof hold.runtimeDigest);
}

}  // namespace

bool acquire_grant(std::string_view reboot_id, Grant& grant, std::string& reason) {
    return acquire_grant(reboot_id, grant, reason, root229::system_check_facts());
}

bool acquire_grant(std::string_view reboot_id, Grant& grant, std::string& reason, root229::CheckFacts& facts) {
    uac::reset_program_files_detail();
    if (!record_text::lower_hex(reboot_id, 32)) return refuse(reason, "resume_runtime_identifier", 87);

    std::optional<std::unique_ptr<root229::Candidate>> prepared = root229::prepare_candidate(facts);
    if (!prepared || !*prepared) return refuse_root_check(reason);
    std::unique_ptr<root229::Candidate> candidate = std::move(*prepared);

    DWORD open_error = 0;
    const UniqueKernelHandle pipe = open_resume_pipe(root229::candidate_run_id(candidate), open_error);
    if (!pipe) return refuse(reason, "resume_service_unavailable", open_error);

    std::optional<std::unique_ptr<root229::ServicePeer>> verified_peer =
        root229::verify_service_peer(candidate, pipe.get());
    if (!verified_peer || !*verified_peer) return refuse_root_check(reason);
    std::unique_ptr<root229::ServicePeer> peer = std::move(*verified_peer);
    const std::uint32_t service_pid = root229::peer_process_id(peer);
    const UniqueKernelHandle service(duplicate_process(root229::peer_process_handle(peer)));
    if (!service) return refuse(reason, "resume_service_process", GetLastError());

    PlainLease plain;
    if (!transfer_exact(pipe.get(), &plain.binding, sizeof plain.binding, false, nullptr, service.get(),
                        kRecordReadMs) ||
        !transfer_exact(pipe.get(), &plain.lease, sizeof plain.lease, false, nullptr, service.get(), kRecordReadMs)) {
        return refuse(reason, "resume_root_binding_invalid", 13);
    }
    const HoldRecord& hold = plain.lease.hold;
    if (!record_text::terminated(hold.rebootId, sizeof hold.rebootId) ||
        record_text::text(hold.rebootId, sizeof hold.rebootId) != reboot_id) {
        return refuse(reason, "resume_permit_invalid", 13);
    }
    std::optional<std::unique_ptr<root229::Verified::State>> state =
        root229::verify_root(candidate, peer, plain.binding, plain.lease);
    if (!state || !*state) return refuse_root_check(reason);
    if (!root229::Verified::publish(*state)) return refuse_root_check(reason);

    // From here on a refusal also withdraws the published proof.
    const auto withdraw = [&](const char* code, DWORD error) {
        root229::Verified::reset();
        return refuse(reason, code, error);
    };
    OriginRecord origin{};
    ResumeFailure origin_failure{"resume_runtime_untrusted", 0};
    RuntimeLocationFailure location;
    if (!check_runtime_location(&location, facts.trust)) {
        return withdraw(location.reason ? location.reason : origin_failure.reason, location.win32Error);
    }
    if (!load_origin_record_at(this_run(), origin, &origin_failure, facts.trust)) {
        return withdraw(origin_failure.reason, origin_failure.win32Error);
    }
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
        return withdraw("resume_user_token", GetLastError());
    }
    const UniqueKernelHandle token(raw_token);
    std::uint64_t logon_id = 0;
    std::wstring sid;
    bool not_elevated = false;
    facts.token_user(token.get(), sid, logon_id, not_elevated);
    if (!not_elevated || sid != wide(record_text::text(origin.userSid, kSidChars)) || logon_id == 0) {
        return withdraw("resume_user_unverified", 5);
    }
    if (!verify_resume_service_process(service.get(), service_pid, facts.trust)) {
        return withdraw("resume_service_untrusted", 5);
    }
    DWORD permit_error = 13;
    if (!lease_fits_this_process(plain.lease, origin, reboot_id, logon_id, facts, permit_error)) {
        return withdraw("resume_permit_invalid", permit_error);
    }
    std::uint8_t ack = 1;
    if (!transfer_exact(pipe.get(), &ack, 1, true, nullptr, service.get(), kAckWriteMs)) {
        return withdraw("resume_ack_failed", 5);
    }
    HANDLE pin = duplicate_process(service.get());
    if (!pin) return withdraw("resume_service_pin_failed", GetLastError());

    plain.lease.to_grant(grant);
    ResumeChannelState channel;
    channel.resumed = true;
    channel.servicePid = service_pid;
    channel.serviceCreationTime = root229::process_creation_time(pin);
    const std::string_view digest = record_text::text(hold.runtimeDigest, sizeof hold.runtimeDigest);
    channel.runtimeDigest.assign(digest.begin(), digest.end());
    channel.servicePin = pin;
    channel.brokerPipeName = resume_broker_pipe_name_for(wide(record_text::text(hold.runId, kRunIdChars)));
    channel.rebootId = std::string(reboot_id);
    ResumeChannel::publish(std::move(channel));
    SetLastError(0);
    return true;
}

}  // namespace qor::host::reboot
