// Whether a payload relayed by the server may be applied while a recovery
// runs the session: only on the relay, in the session it was made for, and
// once the window has taken the recovery's current path epoch (a path
// change the window has not applied yet holds relayed payloads back). While
// the recovery's start is still under way no epoch has been applied, and
// the session is on the relay it began on: relayed payloads pass, or an
// answer the operator gives once at the start (its "udp.ready") would be
// lost for the whole session.
#pragma once

#include <cstdint>

#include "direct/path.h"

namespace qor::direct {

struct RecoveryRelayFacts {
    bool binding_active = false;
    bool session_current = false;  // the binding's session count is the host's session serial
    Path path = Path::negotiating;  // the recovery's
    std::uint64_t path_epoch = 0;   // the recovery's; 0 before it began
    std::uint64_t announced_epoch = 0;
    std::uint64_t applied_epoch = 0;  // 0 until the window applied the first
};

bool recovery_allows_relayed_payload(const RecoveryRelayFacts& facts);

}  // namespace qor::direct
