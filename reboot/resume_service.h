// The one-use reboot-resume service's parts: its entry, its status and
// control, the checks and object protections of the resumed host's start,
// the notice thread and the clean-up of the run folder after a resume.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"
#include "reboot/boot_log.h"
#include "reboot/reboot_records.h"
#include "reboot/record_files.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot {

// Serves one connection of the resumed host on the resume broker pipe:
// pipe, host process id, host session, customer SID, stop event.
using BrokerHandler = std::function<void(HANDLE, std::uint32_t, std::uint32_t, std::wstring_view, HANDLE)>;
void set_broker_handler(BrokerHandler&& handler);

// 5 outside the protected run folder or not LocalSystem; else the
// dispatcher's own result.
std::uint32_t run_service_dispatcher();
void WINAPI resume_service_control_handler(DWORD control);
void report_service_status(std::uint32_t state, std::uint32_t exit_code);

// What the notice thread shares with the service's main function, which
// joins the thread before any of it goes away, and how it meets the rest of
// the system: the pipe's name, the check of a connected client, the clock
// and the diagnostics record (the service passes the real ones).
struct NoticeContext {
    HANDLE stopEvent = nullptr;
    HANDLE hostProcess = nullptr;
    std::atomic<bool>* claimed = nullptr;
    const LeaseRecord* lease = nullptr;
    std::uint32_t hostProcessId = 0;
    std::uint32_t hostSessionId = 0;
    std::wstring pipeName;                                // "\\.\pipe\VLNRebootNoticeV1-<run id>"
    std::function<bool(HANDLE pipe)> clientAccepted;      // check_pipe_client for the started host
    std::function<std::uint64_t()> now;                   // Unix seconds
    std::function<void(std::uint32_t stage, std::uint32_t result, std::uint32_t detail)> record;
    // Each read and write of a notice, and the wait for the host to close its
    // end after the reply, which stays on the pipe until then.
    DWORD ioTimeoutMs = 1000;
};
void serve_notices(NoticeContext& context);

// Where the service checks its lease again: the run folder and its trust
// facts, the run location, its own configuration and the clock.
struct LeaseCheckSite {
    RunLocation run;
    uac::TrustFacts& facts;
    std::function<bool()> location_checked;  // check_runtime_location
    std::function<bool()> service_armed;     // resume_service_config_ok for automatic start
    std::function<std::uint64_t()> now;      // Unix seconds
};
// The records on disk still hold this very armed lease and its origin, the
// service is still armed, the window is open and the runtime files are the
// ones the lease names.
bool lease_still_valid(const LeaseRecord& lease, LeaseCheckSite& site);
// This process's run folder and the system's answers, with the service's own
// handle for its configuration.
LeaseCheckSite system_lease_check_site(SC_HANDLE service);
bool lease_still_valid(const LeaseRecord& lease, SC_HANDLE service);
// Writes one step to the diagnostics record: stage, result, error, detail.
using DiagnosticsWriter =
    std::function<void(std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail)>;

// True: the wait is done, try again; false: the stage has been recorded
// as failed or cancelled (to the diagnostics record, or through `record`).
bool retry_transient(HANDLE stop_event, std::uint32_t stage, std::uint32_t error, std::uint32_t attempt,
                     std::uint64_t start_tick);
bool retry_transient(HANDLE stop_event, std::uint32_t stage, std::uint32_t error, std::uint32_t attempt,
                     std::uint64_t start_tick, const DiagnosticsWriter& record);

// The boot check before the logon wait: while the lease still holds, the
// boot log must show a boot newer than the lease's, a failed query being
// retried as a transient error; the newer boot, or nothing once the refusal
// has been recorded.
std::optional<BootIdentity> check_new_boot(const LeaseRecord& lease, LeaseCheckSite& site, BootLog& boot,
                                           HANDLE stop_event, const DiagnosticsWriter& record);
UniqueKernelHandle duplicate_user_token(HANDLE user_token, const std::wstring& user_sid);
DWORD restrict_process_objects(HANDLE process, HANDLE thread, HANDLE session_user_token, const std::wstring& user_sid,
                               std::uint32_t session, PSECURITY_DESCRIPTOR process_descriptor,
                               PSECURITY_DESCRIPTOR thread_descriptor);
DWORD apply_object_security(HANDLE object, PSECURITY_DESCRIPTOR descriptor);
bool protect_service_process(const std::wstring& user_sid);

// Where the clean-up after a resume works: the run folder, the trust facts
// of its files, and the answers about the rest of the machine.
struct CleanupSite {
    RunLocation run;
    uac::TrustFacts& facts;
    std::function<bool()> location_checked;  // check_runtime_location
    // Another host of the run still runs, or that cannot be told.
    std::function<bool(const std::wstring& image)> other_host_alive;
    // The run's broker service is gone, or was a stopped demand-start
    // service of this image and has now been deleted.
    std::function<bool(const std::wstring& image, const std::wstring& run_id)> broker_service_removed;
};
// This process's run folder and the system's answers, looked up anew.
CleanupSite system_cleanup_site();

// Removes the run's broker service, program files, records and folders once
// nothing of the run is in use; keeps the diagnostics and origin records of
// a resume that did not finish. Best effort, reports nothing.
void cleanup_run_after_resume(const LeaseRecord& lease);
void cleanup_run_after_resume(const LeaseRecord& lease, CleanupSite& site);

}  // namespace qor::host::reboot
