// The screen sender as HostApp runs it: the thread body, the capture and
// preview resets behind HostApp::reset_screen_capture and
// HostApp::reset_screen_stream, the clarity210 acknowledgement intake, and
// the monitor previews with their leases.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/monitor_preview.h"
#include "screen/screen_sender_state.h"

class HostApp;
struct RecoveryBinding223;
namespace qor {
class Connection;
namespace direct {
class Peer;
}
}  // namespace qor

namespace qor {

// The body of screen_sender_thread: COM for WIC, the loop, then this
// thread's duplication and COM released. True when the loop ended normally.
bool run_screen_sender_thread(HostApp& app);

// The bodies of HostApp::reset_screen_capture and HostApp::reset_screen_stream
// (caller holds screen_state_mutex).
void reset_screen_capture_members(HostApp& app);
void reset_screen_stream_members(HostApp& app);

// Called by the control dispatcher for a "screen.options" payload with a
// "clarity210Ack" member, screen_state_mutex held; true when it was parked.
bool apply_clarity210_ack(HostApp& app, const Json& payload, const SessionStamp& stamp,
                          const ScreenGeometry& selected, bool input_desktop_default);
std::optional<PendingFrameAck> take_pending_frame_ack(HostApp& app);

struct HostPreviewLease {
    PreviewLeaseCore core;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<direct::Peer> peer;
    std::shared_ptr<RecoveryBinding223> recovery_binding;
};

// Caller holds screen_state_mutex. Also the gate of a preview request.
bool preview_binding_valid(HostApp& app, const PreviewBinding& binding, const std::string& token,
                           std::uint64_t epoch);
bool preview_lease_valid(HostApp& app, const HostPreviewLease& lease);
bool preview_lease_holds(HostApp& app, const HostPreviewLease& lease);
HostPreviewLease take_preview_lease(HostApp& app);
bool send_preview2211(HostApp& app, const HostPreviewLease& lease, const Json& preview);
// Once per screen-sender round.
void build_monitor_list_previews(HostApp& app);

}  // namespace qor
