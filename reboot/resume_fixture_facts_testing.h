// What Windows would answer the run's VLN-Host stand-in in the service-process
// and grant tests (test programs only): the portable installation, its
// origin record and image protected as the launcher and the reservation
// leave them, LocalSystem's service in session 0, the customer's
// non-elevated token with a logon id, an active session and a System log that
// shows the restart. Wine stores no descriptors and has no session 0, event
// log, logon ids or normal-rights tokens; the user SIDs, processes, files,
// pipes and the service manager stay Wine's own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/boot_log.h"
#include "reboot/record_files.h"
#include "reboot/root_checks.h"
#include "reboot/trust_failure.h"
#include "reboot/trust_probes.h"
#include "uac/installation.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot::testing {

inline constexpr std::uint64_t kResumeLogonId = 77;

// The facts a genuine portable run has on Windows, less the one a case
// takes away: the installation and the origin record protected, and the
// given processes in session 0.
struct RunFacts {
    uac::testing::TestTrustFacts bundle;
    uac::TrustFacts& facts = bundle.facts;
    bool complete = true;

    explicit RunFacts(const std::vector<DWORD>& in_session_0, bool image_protected = true,
                      bool origin_protected = true) {
        const std::wstring root = uac::installation_root();
        complete = uac::testing::protect_portable_installation(bundle.security, uac::program_files_folder(), root) == 0;
        // Anyone may write the image.
        if (!image_protected) {
            complete &=
                bundle.security.assign_path(root + L"\\VLN-Host.exe", L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;WD)") == 0;
        }
        if (origin_protected)
            complete &= bundle.security.assign_path(this_run().file(kOriginFileName), kRecordFileSddl) == 0;
        for (const DWORD id : in_session_0) bundle.processes.set_process_session(id, 0);
    }
};

// The System log after the restart: the boot the lease recorded (5, 6) was
// followed by the boot (7, 8).
class RestartedBootLog final : public BootLog {
public:
    BootProof latest_boot_event() override { return BootProof::found({7, 8}); }
    BootProof boot_event_by_record_id(const BootIdentity& recorded) override {
        return recorded.recordId == 5 && recorded.timeCreated == 6 ? BootProof::found({7, 8}) : BootProof::not_proven();
    }
};

class FoundNothingBootLog final : public BootLog {
public:
    BootProof latest_boot_event() override { return BootProof::not_proven(); }
    BootProof boot_event_by_record_id(const BootIdentity&) override { return BootProof::not_proven(); }
};

// The answers Windows would give the service and the resumed host: the
// service in session 0 as LocalSystem, the host with its customer's
// non-elevated token of logon kResumeLogonId in its own active session. The user
// SIDs, processes, files and the service manager are Wine's own.
struct ResumeFacts {
    RunFacts run;
    RestartedBootLog restarted;
    FoundNothingBootLog nothing;
    root229::CheckFacts check;

    explicit ResumeFacts(const std::vector<DWORD>& in_session_0, bool boot_found = true)
        : run(in_session_0),
          check{run.facts, boot_found ? static_cast<BootLog&>(restarted) : nothing,
                [this](HANDLE process, std::wstring& sid, std::uint64_t& logon, std::uint32_t& session) {
                    HANDLE raw = nullptr;
                    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
                        return root229::fail(root229::Reason::token_open);
                    const UniqueKernelHandle token(raw);
                    sid = uac::token_user_sid_string(token.get());
                    logon = kResumeLogonId;
                    std::uint32_t error = 0;
                    if (!run.facts.processes.process_session(GetProcessId(process), session, error)) {
                        return root229::fail_with(root229::Reason::process_session, error);
                    }
                    return root229::interactive_session(session, run.facts);
                },
                [](HANDLE token, std::wstring& sid, std::uint64_t& logon, bool& not_elevated) {
                    sid = uac::token_user_sid_string(token);
                    logon = kResumeLogonId;
                    not_elevated = true;
                },
                [] { return true; }} {}

    // A process of the customer's, in its own (real) session, which is active.
    void customer_process(DWORD id) {
        DWORD session = 0;
        ProcessIdToSessionId(id, &session);
        run.bundle.processes.set_process_session(id, session);
        run.bundle.sessions.set(session, {232, 1, 0, 1});
    }
};

}  // namespace qor::host::reboot::testing
