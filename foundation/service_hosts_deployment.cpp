// Host names of the deployed service.
#include "foundation/service_hosts.h"

namespace qor {

extern const std::string_view built_in_server_host = "relay.vln-support.co.kr";
extern const std::string_view built_in_report_host = "report.vln-support.co.kr";

extern const std::uint16_t built_in_api_port = 443;

}  // namespace qor
