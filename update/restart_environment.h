// The two calls of the update library that the host program makes.
#pragma once

#include <cstdint>
#include <string_view>

namespace vlupdate::native220 {

// Removes "VLN_UPDATE_RESTART220" and "VLN_UPDATE_RECOVERY" from this
// process's environment; never fails.
void clear_restart_environment() noexcept;

// Completes the ready hand-shake of a freshly updated program when one is
// armed in this process. Returns whether the hand-shake was completed.
bool confirm_ready(std::string_view role, std::string_view version, std::uint64_t floor);

}  // namespace vlupdate::native220
