// The reboot-resume service's decisions that need no Windows call: which
// errors are worth another try and how long to wait, whether a logon is the
// customer's after a real restart inside the window, and the resumed host's
// command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reboot/boot_proof.h"

namespace qor::host::reboot {

inline constexpr std::uint32_t kMaxStartAttempts = 8;
inline constexpr std::uint64_t kRetryBudgetMs = 30000;

// Errors a busy or still-starting system gives that pass by themselves.
bool transient_error(std::uint32_t error);
// The wait before attempt + 1, when another attempt is allowed: attempt
// 1..7, inside the 30-second budget with room for the whole wait, and a
// transient error.
std::optional<std::uint32_t> retry_delay_ms(std::uint32_t attempt, std::uint64_t elapsed_ms, std::uint32_t error);

bool user_logon_matches(std::wstring_view expected_sid, std::wstring_view token_sid, std::uint64_t logon_id,
                        bool session_active, bool not_elevated, BootIdentity before, BootIdentity after,
                        std::uint64_t window_start, std::uint64_t window_end, std::uint64_t now);

// "\"<image>\" --reboot-resume <reboot id>"
std::wstring resumed_host_command_line(std::wstring_view image_path, std::string_view reboot_id);

}  // namespace qor::host::reboot
