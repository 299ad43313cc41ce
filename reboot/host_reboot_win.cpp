#include "host/host_app.h"

// Without reboot and resume the reboot events the dispatcher posts change
// nothing, and no reservation becomes active.
void HostApp::on_reboot_event(const qor::Json&, std::uint64_t) {}

bool HostApp::reboot_in_progress() {
    std::lock_guard lock(reboot_mutex);
    return reboot_reservation.in_progress();
}

bool HostApp::route_reboot_message(const qor::Json& message, std::uint64_t generation) {
    const std::string* type = message.get("type").string_ptr();
    if (!type || (*type != "reboot.requested" && *type != "reboot.prepared" && *type != "reboot.committed" &&
                  *type != "reboot.status")) {
        return false;
    }
    if (connection_gate.is_current(generation)) post_json_event(UiEventKind::reboot, message, generation, 0);
    return true;
}

bool HostApp::registration_matches_grant(const qor::Json& message) {
    if (!resume_grant || !message.get("rebootResume").bool_or(false)) return false;
    const std::string* reboot = message.get("rebootId").string_ptr();
    const std::string* previous = message.get("previousSessionId").string_ptr();
    const std::string* op = message.get("operatorId").string_ptr();
    if (!reboot || !previous || !op || *reboot != resume_grant->rebootId || *previous != resume_grant->sessionId ||
        *op != resume_grant->operatorId) {
        return false;
    }
    const qor::Json& support = message.get("supportId");
    return !message.contains("supportId") || (support.is_string() && *support.string_ptr() == resume_grant->supportId);
}
