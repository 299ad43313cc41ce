#include "files/official_check_win.h"

#include <windows.h>

#include "files/official_release.h"
#include "files/official_signature_win.h"
#include "files/published_manifest_fetch_win.h"

namespace qor::direct::files::official229 {
namespace {

// 100 ns intervals between 1601 and 1970.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ULL;

template <std::size_t N>
ManifestFamily family_of(const std::array<std::string_view, N>& texts, std::wstring_view origin,
                         std::string_view key_hex) {
    return ManifestFamily{std::vector<std::string_view>(texts.begin(), texts.end()), origin,
                          ManifestTrust{key_hex, cng_manifest_signature_check}};
}

std::uint64_t tick_ms() { return GetTickCount64(); }

// No memory for the release data or the cache: no match.
std::optional<OfficialMatch> match_deployed_published(const FileIdentity& identity,
                                                      const std::atomic<bool>& cancelled) noexcept {
    try {
        static const ManifestFamily sibling =
            family_of(built_in_sibling_manifests, sibling_download_origin, sibling_public_key);
        const PublishedSource source{&PublishedManifestCache::process_wide(), [](const std::atomic<bool>& stop) {
                                         return read_published_manifest(
                                             PublishedEndpoint{published_manifest_host, published_manifest_port}, stop);
                                     }};
        return match_published(identity, cancelled, sibling, OfficialClock{unix_now, tick_ms}, source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<OfficialMatch> match_deployed_builtin(const FileIdentity& identity,
                                                    const std::atomic<bool>& cancelled) noexcept {
    try {
        static const ManifestFamily own_programs =
            family_of(built_in_own_program_manifests, own_programs_download_origin, own_programs_public_key);
        return match_builtin(identity, cancelled, own_programs, OfficialClock{unix_now, tick_ms});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::uint64_t unix_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks < kUnixEpochFileTime ? 0 : (ticks - kUnixEpochFileTime) / 10000000ULL;
}

OfficialChecks deployed_official_checks() {
    OfficialChecks checks;
    checks.published = match_deployed_published;
    checks.builtin = match_deployed_builtin;
    checks.unix_now = unix_now;
    return checks;
}

}  // namespace qor::direct::files::official229
