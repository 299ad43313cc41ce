#include "update/update_http_win.h"

#include <winhttp.h>

#include <algorithm>
#include <atomic>

#include "foundation/unique_handle.h"
#include "update/update_deployment.h"
#include "update/last_error_win.h"
#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;

inline void close_internet(HINTERNET h) noexcept { ::WinHttpCloseHandle(h); }
using UniqueInternet = qor::UniqueHandle<HINTERNET, close_internet>;

// Written only by http_get_from, read by the status holder.
std::atomic<std::uint32_t> g_last_status{0};

constexpr DWORD kResolveMs = 2500, kConnectMs = 2500, kSendMs = 2500, kReceiveMs = 4000;
constexpr DWORD kReadBlock = 65536;

UniqueInternet open_session() {
    UniqueInternet session(::WinHttpOpen(L"Velnor-Startup-Update/1", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_WINHTTP_INVALID_OPTION) throw Failure(static_cast<int>(error));
        session.reset(::WinHttpOpen(L"Velnor-Startup-Update/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) fail_last_error();
    }
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_WINHTTP_INVALID_OPTION) throw Failure(static_cast<int>(error));
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        check_win32(::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)));
    }
    check_win32(::WinHttpSetTimeouts(session.get(), kResolveMs, kConnectMs, kSendMs, kReceiveMs));
    return session;
}

}  // namespace

HttpEndpoint built_in_update_endpoint() {
    return HttpEndpoint{from_utf8(built_in_update_host), built_in_update_port};
}

DWORD http_deadline_ms(std::uint64_t limit) noexcept { return limit <= 16384 ? 10000 : 120000; }

std::uint32_t last_http_status() noexcept { return g_last_status.load(); }

std::vector<std::uint8_t> http_get(std::string_view path, std::uint64_t limit, const std::wstring& extra_headers,
                                   const ProgressCallback* progress, bool plain_404) {
    return http_get_from(built_in_update_endpoint(), path, limit, extra_headers, progress, plain_404,
                         http_deadline_ms(limit));
}

std::vector<std::uint8_t> http_get_from(const HttpEndpoint& endpoint, std::string_view path, std::uint64_t limit,
                                        const std::wstring& extra_headers, const ProgressCallback* progress,
                                        bool plain_404, DWORD deadline_ms) {
    g_last_status = 0;
    const ULONGLONG start = ::GetTickCount64();
    UniqueInternet session = open_session();
    UniqueInternet connection(::WinHttpConnect(session.get(), endpoint.host.c_str(), endpoint.port, 0));
    if (!connection) fail_last_error();
    const std::wstring wide_path = from_utf8(path);
    UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"GET", wide_path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) fail_last_error();
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    check_win32(::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof(redirects)));
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    check_win32(::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled)));

    check_win32(::WinHttpSendRequest(request.get(),
                                     extra_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra_headers.c_str(),
                                     static_cast<DWORD>(extra_headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0));
    check_win32(::WinHttpReceiveResponse(request.get(), nullptr));
    DWORD status = 0;
    DWORD size = sizeof(status);
    check_win32(::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX));
    g_last_status = status;
    if (status == 404 && !plain_404) throw http230::NoPublishedRelease();
    if (status != 200) throw Failure(12152);

    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> block(kReadBlock);
    for (;;) {
        if (::GetTickCount64() - start >= deadline_ms) throw Failure(1460);
        // Waits for some of the body only, so the deadline is seen while a
        // slow server trickles it in.
        DWORD available = 0;
        check_win32(::WinHttpQueryDataAvailable(request.get(), &available));
        DWORD got = 0;
        if (available != 0) {
            check_win32(::WinHttpReadData(request.get(), block.data(), std::min<DWORD>(available, kReadBlock), &got));
        }
        if (got == 0) break;
        require_text(got <= limit && body.size() <= limit - got, kValidationFailed);
        body.insert(body.end(), block.begin(), block.begin() + got);
        if (progress && *progress) (*progress)(body.size(), limit);
    }
    return body;
}

}  // namespace vlupdate::core220
