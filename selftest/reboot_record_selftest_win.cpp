// The identifier rules of the reboot flow on local records, and that the
// host has no restart committed and no session end queried for a restart.
#include <windows.h>

#include "host/host_app.h"
#include "reboot/reservation.h"
#include "selftest/window_self_tests.h"

namespace selftest {

std::uint32_t reboot_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || app.server_connection() || app.reboot_resume_supported ||
        app.resume_mode.load()) {
        return 930;
    }
    namespace reboot = qor::host::reboot;
    reboot::Reservation reservation;
    reboot::Snapshot snapshot;
    snapshot.registrationGeneration = 7;
    snapshot.sessionSerial = 4;
    snapshot.sessionId = "session";
    snapshot.requestId = "request";
    snapshot.operatorId = "operator";
    snapshot.supportId = "123-456";
    snapshot.bound = snapshot.portable = snapshot.resumeReady = snapshot.desktopReady = true;
    snapshot.closing = false;
    const reboot::RebootIds ids{"0123456789abcdef0123456789abcdef", "session", "operator", "123-456"};

    const bool rules_hold =
        !reservation.in_progress() && snapshot.registrationGeneration != 0 && snapshot.bound && snapshot.portable &&
        snapshot.resumeReady && snapshot.desktopReady && !snapshot.closing &&
        reboot::well_formed_identifier(snapshot.sessionId) && reboot::well_formed_identifier(snapshot.requestId) &&
        reboot::well_formed_identifier(snapshot.operatorId) && reboot::well_formed_support_id(snapshot.supportId) &&
        reboot::well_formed_reboot_id(ids.rebootId) && ids.sessionId == snapshot.sessionId &&
        ids.operatorId == snapshot.operatorId && ids.supportId == snapshot.supportId;
    if (!rules_hold) return 931;
    reservation.snapshot = snapshot;
    reservation.ids = ids;
    reservation.windowStart = 1000;
    reservation.windowEnd = 1060;
    reservation.state = reboot::ReservationState::cancelled;

    // "reboot.committed" seen, or Windows asked to end the session for the
    // restart.
    if (app.commit_seen || app.ending_for_reboot.load()) return 932;
    return 0;
}

}  // namespace selftest
