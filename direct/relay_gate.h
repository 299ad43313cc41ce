// Whether a payload relayed by the server may be applied while a recovery
// runs the session: only on the relay, in the session it was made for, and
// once the window has taken the recovery's current path epoch (a path
// change the window has not applied yet holds relayed payloads back).
// While the recovery's start is under way (it has no path epoch yet, or the
// window has applied none) relayed payloads pass: the recovery's first path,
// epoch 1, is the relay the session was already on, so there is no path
// change for the window to apply, and an answer the operator gives once at
// the start (its "udp.ready") would otherwise be lost for the whole session.
#pragma once

#include <cstdint>

#include "direct/path.h"

namespace qor::direct {

struct RecoveryRelayFacts {
    bool binding_active = false;
    bool session_current = false;  // the binding's session count is the host's session serial
    Path path = Path::negotiating;  // the recovery's
    std::uint64_t path_epoch = 0;   // the recovery's; 0 while installed and not yet begun
    std::uint64_t announced_epoch = 0;
    // 0 until the window applied one: its route is still the relay the
    // session began on, the recovery's epoch 1.
    std::uint64_t applied_epoch = 0;
};

bool recovery_allows_relayed_payload(const RecoveryRelayFacts& facts);

}  // namespace qor::direct
