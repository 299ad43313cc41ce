// Which ICE candidates the direct path uses: UDP host, server-reflexive and
// peer-reflexive candidates of the one media section, at numeric addresses.
// Relayed candidates never: the direct path exists to avoid the relay.
#pragma once

#include "rtc/candidate.h"

namespace qor::direct {

bool is_usable_candidate(const rtc::Candidate& candidate) noexcept;

}  // namespace qor::direct
