// Host names of the development support server on this machine: the host built
// with this file talks to tools/devserver on loopback, verified against the test
// CA that the run and the end-to-end test trust inside their Wine prefix.
#include "foundation/service_hosts.h"

namespace qor {

extern const std::string_view built_in_server_host = "localhost";
extern const std::string_view built_in_report_host = "localhost";

extern const std::uint16_t built_in_api_port = 38443;

}  // namespace qor
