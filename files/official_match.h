// Whether a received program is an officially published release: its size
// and SHA-256 matched against signed manifests. Before a ".exe" is saved,
// match_published looks among the sibling product's releases (two built-in
// manifests, then the one its update server publishes); after Windows policy
// blocked one, match_builtin looks among the support product's own programs.
// A match only changes texts and the saved file's source, never policy; it
// is void from the moment the clock reaches its expiry. Runs on the
// attachment job's thread and answers a match or none, never an error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/official_manifest.h"
#include "files/published_manifest_cache.h"

namespace qor::direct::files::official229 {

inline constexpr std::uint64_t published_budget_ms = 3000;

struct OfficialMatch {
    std::wstring download_address;  // the family's download origin + the manifest's file path
    std::string sha256;
    std::string version;
    std::uint64_t bytes = 0;
    std::uint64_t sequence = 0;
    std::uint64_t expires_at = 0;  // seconds since 1970 (UTC)
    friend bool operator==(const OfficialMatch&, const OfficialMatch&) = default;
};

// One family's release data, as each build carries it.
struct ManifestFamily {
    std::vector<std::string_view> texts;  // the built-in signed manifests, in order
    std::wstring_view download_origin;    // "https://" and a host name
    ManifestTrust trust;
};

// The clocks and the published manifest's source; the programs pass the
// system's (unix_now, the millisecond tick count, the process-wide cache and
// the WinHTTP fetch).
struct OfficialClock {
    std::function<std::uint64_t()> unix_now;  // seconds since 1970
    std::function<std::uint64_t()> tick_ms;
};
struct PublishedSource {
    PublishedManifestCache* cache = nullptr;
    // The published body, at most 16384 bytes, within its own 3000 ms; none
    // on any failure or cancel.
    std::function<std::optional<std::string>(const std::atomic<bool>& cancelled)> fetch;
};

OfficialMatch make_official_match(const OpenedManifest& opened, const ManifestFamily& family);

// The match while cancelled is clear and now is before its expiry.
std::optional<OfficialMatch> keep_if_current(std::optional<OfficialMatch> match, std::uint64_t now,
                                             const std::atomic<bool>& cancelled);

// The first of the own programs' built-in manifests that opens decides.
std::optional<OfficialMatch> match_builtin(const FileIdentity& identity, const std::atomic<bool>& cancelled,
                                           const ManifestFamily& own_programs, const OfficialClock& clock);

// The built-in sibling manifests, then the published one; any answer later
// than 3000 ms after the start is discarded.
std::optional<OfficialMatch> match_published(const FileIdentity& identity, const std::atomic<bool>& cancelled,
                                             const ManifestFamily& sibling, const OfficialClock& clock,
                                             const PublishedSource& published);

}  // namespace qor::direct::files::official229
