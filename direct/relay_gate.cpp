#include "direct/relay_gate.h"

namespace qor::direct {

bool recovery_allows_relayed_payload(const RecoveryRelayFacts& facts) {
    if (!facts.binding_active || !facts.session_current) return false;
    // Installed and not yet begun, the recovery reports no path of its own:
    // the session is on the relay it began on.
    if (facts.path_epoch == 0) return true;
    if (facts.path != Path::relay) return false;
    const bool taken = facts.announced_epoch == facts.path_epoch && facts.applied_epoch == facts.path_epoch;
    const bool starting = facts.applied_epoch == 0;
    return taken || starting;
}

}  // namespace qor::direct
