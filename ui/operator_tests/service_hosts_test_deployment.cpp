// Host names of the development support server for the operator tests: the
// same as the local build of the host, but the web API's port is the one the
// server picked for this run (VLN_TEST_API_PORT), so the tests need no fixed
// port and can run beside other users of the development server.
#include <cstdlib>
#include <string>

#include "foundation/service_hosts.h"

namespace {

std::uint16_t api_port_of_this_run() {
    const char* value = std::getenv("VLN_TEST_API_PORT");
    return value ? static_cast<std::uint16_t>(std::stoi(value)) : 38443;
}

}  // namespace

namespace qor {

extern const std::string_view built_in_server_host = "localhost";
extern const std::string_view built_in_report_host = "localhost";

extern const std::uint16_t built_in_api_port = api_port_of_this_run();

}  // namespace qor
