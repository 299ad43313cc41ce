#include "host/host_app.h"

// Without file transfer the server never offers file control, so no cancel
// request is admitted; one that arrives anyway is dropped.
void HostApp::handle_file_cancel_request(const qor::Json&, bool) {}

bool file_relay_offered(const qor::Json& session_started) {
    const qor::Json& version = session_started.get("fileRelayVersion");
    const qor::Json& bps = session_started.get("fileRelayBps");
    const qor::Json& reboot_id = session_started.get("rebootId");
    return version.is_number() && version.number_or(0) == 1.0 && bps.is_number() && bps.number_or(0) == 262144.0 &&
           (!session_started.contains("rebootId") || (reboot_id.is_string() && reboot_id.string_ptr()->empty()));
}

bool validate_file_message(const qor::Json&, std::string_view) { return false; }

bool parse_file_cancel_request(const qor::Json&, std::string_view, FileCancelRequest& out) {
    out = {};
    return false;
}

// The file route follows the session route once the transfer exists; until
// then there is no transfer to tell.
void HostApp::update_file_route(bool) {
    if (file_transfer) file_transfer->bind_session(file_session_id, route.load() == qor::direct::Path::direct);
}
