// Who this launcher process is: an elevated administrator or not, and the
// random identifiers that name a run and the launcher's pipes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The token is elevated, in BUILTIN\Administrators and at high integrity or
// above. Never throws; any failed call answers false.
bool is_elevated_admin() noexcept;

// 16 random bytes as 32 lower-case hex characters. Failure (31) when the
// system generator refuses.
std::wstring random_token();

// What the update engine knows this launcher as: the role, and the version
// its own version resource gives (the one place a build's version is written),
// read once; empty when the resource cannot be read, which every update step
// refuses while the launcher itself still runs.
inline constexpr std::string_view launcher_update_role = "host";
const std::string& launcher_version() noexcept;
// The lowest release sequence this build's update check accepts: its own
// release's, written by the build of each launcher program.
extern const std::uint64_t launcher_release_floor;
