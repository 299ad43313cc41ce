// The programs' official-origin check: the release data this build carries,
// CNG for the signatures, the system's clocks, the process-wide cache and the
// WinHTTP fetch of the published manifest. Tests hand the attachment job
// checks of their own (other keys, another server, another clock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "files/official_match.h"

namespace qor::direct::files::official229 {

using OfficialMatcher = std::function<std::optional<OfficialMatch>(const FileIdentity&, const std::atomic<bool>&)>;

struct OfficialChecks {
    OfficialMatcher published;  // before a program is saved: its source
    OfficialMatcher builtin;    // after policy blocked a program: the official download
    std::function<std::uint64_t()> unix_now;
};

// Seconds since 1970 from the system's file time; 0 before 1970.
std::uint64_t unix_now();

// This build's release data with CNG, the system clocks and the
// process-wide published-manifest cache.
OfficialChecks deployed_official_checks();

}  // namespace qor::direct::files::official229
