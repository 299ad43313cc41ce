// The update engine's HTTPS GET to its endpoint (WinHTTP): TLS 1.2 or 1.3,
// no redirects, the engine's time-outs, a bounded body and an overall
// deadline.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vlupdate::core220 {

// (bytes received so far, limit), after each block of the body.
using ProgressCallback = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct HttpEndpoint {
    std::wstring host;
    std::uint16_t port = 443;
};
// The endpoint of this deployment (update_deployment.h).
HttpEndpoint built_in_update_endpoint();

// The overall deadline of a request with this body limit: 10 s for a
// manifest (at most 16384 bytes), else 120 s.
DWORD http_deadline_ms(std::uint64_t limit) noexcept;

// The body of GET path on the built-in endpoint. Status 200 only: 404 is
// http230::NoPublishedRelease unless plain_404 (a file request), every other
// status Failure(12152); a body beyond limit is "update_validation_failed";
// the deadline Failure(1460); WinHTTP errors Failure with their code.
std::vector<std::uint8_t> http_get(std::string_view path, std::uint64_t limit, const std::wstring& extra_headers,
                                   const ProgressCallback* progress, bool plain_404);
// The same against a given endpoint with a given deadline.
std::vector<std::uint8_t> http_get_from(const HttpEndpoint& endpoint, std::string_view path, std::uint64_t limit,
                                        const std::wstring& extra_headers, const ProgressCallback* progress,
                                        bool plain_404, DWORD deadline_ms);

// The status code of this process's last update request: 0 from its start
// until a response arrived.
std::uint32_t last_http_status() noexcept;

}  // namespace vlupdate::core220
