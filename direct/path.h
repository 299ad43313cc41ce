// The route of a support session's screen and control messages.
#pragma once

#include <cstdint>

namespace qor::direct {

// A path event that reports closed is taken as relay; the route becomes
// closed only when a session's transports are reset.
enum class Path : std::uint32_t { negotiating = 0, direct = 1, relay = 2, closed = 3 };

}  // namespace qor::direct
