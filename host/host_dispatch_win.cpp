// The one place where the host acts on a message from the support server.
// Runs on the network worker for every message of the current connection:
// the gates below, then exactly one handler chosen by the message's "type".
// Each handler lives with the subsystem it acts for; exceptions propagate to
// the network worker, which ends the cycle.
#include <string_view>

#include "host/host_app.h"
#include "host/server_messages.h"

namespace {

using ServerMessageHandler = void (HostApp::*)(const qor::Json& message,
                                               const std::shared_ptr<qor::Connection>& connection,
                                               std::uint64_t generation);

struct HandledType {
    std::string_view type;
    ServerMessageHandler handler;
};

// The types the host handles, each with its handler, in dispatch order: the
// first match wins and a type not listed is ignored. Each type is listed
// once, so no rule hides another; a "relay" message then chooses again by
// its channel and its payload's kind, in an order that matters
// (HostApp::on_relayed_control_message).
constexpr HandledType kHandledTypes[] = {
    // host_heartbeat_win.cpp
    {"ping", &HostApp::on_ping_message},
    {"pong", &HostApp::on_pong_message},
    // reboot/host_reboot_win.cpp: passed on whole to the window thread
    {"reboot.requested", &HostApp::on_reboot_server_message},
    {"reboot.prepared", &HostApp::on_reboot_server_message},
    {"reboot.committed", &HostApp::on_reboot_server_message},
    {"reboot.status", &HostApp::on_reboot_server_message},
    // host_shutdown_win.cpp
    {"host.exit", &HostApp::on_host_exit_message},
    // host_register_win.cpp
    {"host.registered", &HostApp::on_host_registered_message},
    {"host.operators", &HostApp::on_host_operators_message},
    // host_session_win.cpp
    {"host.requested", &HostApp::on_host_requested_message},
    {"request.cancelled", &HostApp::on_request_ended_message},
    {"request.rejected", &HostApp::on_request_ended_message},
    {"request.expired", &HostApp::on_request_ended_message},
    {"session.requested", &HostApp::on_session_requested_message},
    {"session.started", &HostApp::on_session_started_message},
    // files/host_files_win.cpp
    {"file.cancel.request", &HostApp::on_file_cancel_request_message},
    // host_route_win.cpp, and files/host_files_win.cpp for the file channel
    {"relay", &HostApp::on_relay_message},
    // host_session_win.cpp
    {"session.ended", &HostApp::on_session_ended_message},
    {"session.timeout", &HostApp::on_session_ended_message},
    {"error", &HostApp::on_error_message},
};

}  // namespace

void HostApp::on_server_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                std::uint64_t generation) {
    // Only the accepted registration's messages count, and only over a
    // verified connection: an unverified one is closed.
    if (!connection_gate.accepts(generation)) return;
    const std::string type = string_member(message, "type");
    if (!connection->is_verified()) {
        connection->close();
        return;
    }
    for (const HandledType& handled : kHandledTypes) {
        if (handled.type == type) {
            (this->*handled.handler)(message, connection, generation);
            return;
        }
    }
}
