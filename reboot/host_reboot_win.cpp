#include "host/host_app.h"

// Without reboot and resume no reboot message is ever routed to the window,
// and no reservation becomes active.
void HostApp::on_reboot_event(const qor::Json&, std::uint64_t) {}

bool HostApp::reboot_in_progress() {
    std::lock_guard lock(reboot_mutex);
    return reboot_reservation.in_progress();
}
