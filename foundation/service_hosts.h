// The service's host names. The support server's host is also the host of the
// web API (operator grades); the report service's host is what a default-made
// qor::ServerEndpoint names and where bearer-token calls go.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

inline constexpr std::string_view built_in_server_host = "relay.vln-support.co.kr";
inline constexpr std::string_view built_in_report_host = "report.vln-support.co.kr";
// Port of the support server's line protocol.
inline constexpr std::uint16_t built_in_server_port = 38444;

}  // namespace qor
