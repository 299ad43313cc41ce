// The texts the broker service and its worker take from their command line
// and start arguments, checked before anything is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::uac {

// A portable broker's one start argument, the starting host's process id:
// 1 to 10 decimal digits, no leading "0", at most 4294967295.
std::optional<std::uint32_t> parse_host_pid_argument(std::wstring_view text) noexcept;

// "\\.\pipe\VLNDesktopWorkerV1-" and exactly 32 of "0"-"9", "a"-"f".
bool worker_pipe_name_ok(std::wstring_view name) noexcept;

}  // namespace qor::uac
