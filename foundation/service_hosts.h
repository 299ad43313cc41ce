// The service's host names. The support server's host is also the host of the
// web API (operator grades); the report service's host is what a default-made
// qor::ServerEndpoint names and where bearer-token calls go.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

// Deployment configuration: each program links exactly one definition of these
// (foundation/service_hosts_deployment.cpp for the service's own servers; the
// development build of the host links the one for the local support server).
extern const std::string_view built_in_server_host;
extern const std::string_view built_in_report_host;
// HTTPS port of the web API and the report service (443 for the deployed service).
extern const std::uint16_t built_in_api_port;
// Port of the support server's line protocol.
inline constexpr std::uint16_t built_in_server_port = 38444;

}  // namespace qor
