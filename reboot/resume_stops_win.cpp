#include "reboot/resume_stops.h"

#include "reboot/record_files.h"

namespace qor::host::reboot {
namespace {

constexpr std::uint32_t kFailed = 2;
constexpr std::uint32_t kHostEndedCode = 1067;  // ERROR_PROCESS_ABORTED
constexpr DWORD kHostEndWaitMs = 5000;

void remove_service_and_records(ServiceStopSite& site) {
    remove_resume_service(false, site.reboot);
    delete_protected_file(site.reboot.run.file(kLeaseFileName), site.reboot.facts);
    delete_protected_file(site.reboot.run.file(kHoldFileName), site.reboot.facts);
}

}  // namespace

void pre_logon_stop(ServiceStopSite& site, const LeaseRecord& lease) {
    remove_service_and_records(site);
    site.cleanup(lease);
    site.withdraw_stop_event();
    site.report(SERVICE_STOPPED, ERROR_INVALID_DATA);
}

void main_stop(ServiceStopSite& site, const LeaseRecord& lease, const StartedHost& host) {
    if (host.process && host.suspended) {
        TerminateProcess(host.process, kHostEndedCode);
        WaitForSingleObject(host.process, kHostEndWaitMs);
    }
    const bool host_ended = host.process && WaitForSingleObject(host.process, 0) == WAIT_OBJECT_0;
    if (host_ended && !host.claimed) {
        DWORD code = 0;
        GetExitCodeProcess(host.process, &code);
        site.record(host.exchangeDone ? 14 : 12, kFailed, kHostEndedCode, 256, code);
    }
    site.report(SERVICE_STOP_PENDING, 0);
    remove_service_and_records(site);
    // A host that still runs keeps its run folder.
    if (!host.process || host_ended) site.cleanup(lease);
    site.withdraw_stop_event();
    site.report(SERVICE_STOPPED, 0);
}

}  // namespace qor::host::reboot
