// The fetch of the manifest the sibling product's update server publishes:
// one HTTPS GET over asynchronous WinHTTP, TLS 1.2 only, never through a
// proxy, no redirects, cookies or credentials, the server's certificate
// checked as the system checks it. Every step is bounded by a 3000 ms
// deadline and a cancel flag noticed within 25 ms; the body is raw text,
// checked by the manifest reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qor::direct::files::official229 {

inline constexpr std::uint64_t published_fetch_deadline_ms = 3000;
inline constexpr std::wstring_view published_manifest_path = L"/api/program-updates/v1/manifest/orbit-aid";
// At most this many fetches (their WinHTTP callback contexts) live in the
// process at once; a further one is refused.
inline constexpr int max_live_fetch_contexts = 4;

struct PublishedEndpoint {
    std::wstring_view host;
    std::uint16_t port = 443;
    std::wstring_view path = published_manifest_path;
};

// The body of a 200 answer, at most 16384 bytes and as long as its
// Content-Length says; none on any failure, cancel or the deadline.
std::optional<std::string> read_published_manifest(const PublishedEndpoint& endpoint,
                                                   const std::atomic<bool>& cancelled);

// For tests: the callback contexts alive now (each lives until both its
// fetch and WinHTTP's closing of the request let go of it).
int live_fetch_contexts();

}  // namespace qor::direct::files::official229
