#include "direct/relay_gate.h"

namespace qor::direct {

bool recovery_allows_relayed_payload(const RecoveryRelayFacts& facts) {
    if (!facts.binding_active || !facts.session_current || facts.path != Path::relay || facts.path_epoch == 0) {
        return false;
    }
    const bool taken = facts.announced_epoch == facts.path_epoch && facts.applied_epoch == facts.path_epoch;
    const bool starting = facts.applied_epoch == 0;
    return taken || starting;
}

}  // namespace qor::direct
