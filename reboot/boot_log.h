// The System log's boot events as the reboot path asks for them. The
// programs read the real log (system_boot_log, wevtapi); tests script it,
// since Wine keeps no event log.
#pragma once

#include "reboot/boot_proof.h"

namespace qor::host::reboot {

class BootLog {
public:
    virtual ~BootLog() = default;
    // The newest boot event: found, query_failed or not_proven.
    virtual BootProof latest_boot_event() = 0;
    // The recorded boot against the newest one (any of the four statuses).
    virtual BootProof boot_event_by_record_id(const BootIdentity& recorded) = 0;
};

BootLog& system_boot_log();

// One query of the System log, its first (newest) event rendered and judged.
BootProof query_boot_event(const wchar_t* xpath);

}  // namespace qor::host::reboot
