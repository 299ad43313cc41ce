// One HTTPS request to the service's web API over asynchronous WinHTTP: every
// wait is bounded by a 15 s overall deadline and can be abandoned at once
// through a stop token. Only a complete answer with status 200, a JSON content
// type and at most 64 KiB of body counts. Windows build only.
#pragma once

#include "foundation/json.h"

#include <cstdint>
#include "foundation/worker_thread.h"
#include <string>
#include <string_view>
#include <vector>

namespace qor::vln {

struct Response {
    Response() = default;
    Response(Response&& other) noexcept;
    Response& operator=(Response&& other) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    // Body and cookies are overwritten with zeros before they are freed.
    ~Response();

    // True only when every check passed and the whole body was read.
    bool complete = false;
    // The HTTP status once the headers arrived, else 0.
    int status = 0;
    // At most 65536 bytes.
    std::string body;
    // The Set-Cookie values in order, at most 15.
    std::vector<std::wstring> cookies;
};

// Where calls go: the web API host, and the report host that calls with a
// bearer token use. Production uses built_in_api_hosts(); the loopback tests
// name their own server.
struct ApiHosts {
    std::wstring api_host;
    std::wstring report_host;
    std::uint16_t port = 443;
};
ApiHosts built_in_api_hosts();

// Never throws for network, TLS or HTTP faults, a stop or a passed deadline:
// they give complete false. The body is wiped after the call.
Response call_api(std::wstring_view method, std::wstring_view path, std::string body, std::string_view session_cookie,
                  std::string_view csrf_token, std::string_view reporter_id, std::string_view bearer_token,
                  qor::StopToken stop);
Response call_api(const ApiHosts& hosts, std::wstring_view method, std::wstring_view path, std::string body,
                  std::string_view session_cookie, std::string_view csrf_token, std::string_view reporter_id,
                  std::string_view bearer_token, qor::StopToken stop);

// The grades of 1 to 100 operators (36-character lower-case UUIDs): the
// parsed reply, or null without any request for a bad list and null for any
// failed call. A reply body that is not JSON throws the parser's error.
Json fetch_cafe_grades(const std::vector<std::string>& ids, qor::StopToken stop);
Json fetch_cafe_grades(const ApiHosts& hosts, const std::vector<std::string>& ids, qor::StopToken stop);

}  // namespace qor::vln
