// The two stops of the resume service after its start-up checks passed: the
// stop before the customer's logon was matched (Windows did not restart, the
// reservation no longer holds) and the main stop of every later path. Both
// remove the one-use service and the reservation's records and report the
// final status; the run folder is cleaned up unless the started host still
// runs. A host that was started suspended and never let run is ended first:
// nothing else would ever end it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "reboot/reboot_preparation.h"
#include "reboot/reboot_records.h"

namespace qor::host::reboot {

// What the stops act on: the run folder, its trust facts and the service's
// name (the reboot site), the service status, the published stop event, the
// clean-up of the run folder and the diagnostics record.
struct ServiceStopSite {
    RebootSite& reboot;
    std::function<void(std::uint32_t state, std::uint32_t exit_code)> report;
    std::function<void()> withdraw_stop_event;
    std::function<void(const LeaseRecord&)> cleanup;
    std::function<void(std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail,
                       std::uint32_t exit_code)>
        record;
};

// The started host as the main stop sees it; no process when none was
// started.
struct StartedHost {
    HANDLE process = nullptr;
    bool claimed = false;       // the notice thread accepted a claim
    bool exchangeDone = false;  // the host acknowledged its grant
    bool suspended = false;     // started suspended and not yet let run
};

void pre_logon_stop(ServiceStopSite& site, const LeaseRecord& lease);
void main_stop(ServiceStopSite& site, const LeaseRecord& lease, const StartedHost& host);

}  // namespace qor::host::reboot
