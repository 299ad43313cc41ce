// The operator steers the shared picture with "screen.options" (quality
// mode, frame rate, the perf208 and clarity210 planners, the pointer
// option, a refresh, monitor previews) and with "monitor.select". These
// handlers validate, write the settings the screen sender reads, and reset
// the capture stream when the picture must start afresh.
#pragma once

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/control_dispatch_host.h"

namespace qor {

// Dispatcher row 12: validate and apply, answer {"kind":"screen.options.applied"}.
void handle_screen_options(ControlHost& host, const Json& payload, const SessionStamp& stamp);

// HostApp::apply_screen_options; false (nothing changed) for a malformed
// payload or one not for the running picture. The caller holds the
// screen-state mutex.
bool apply_screen_options(ControlHost& host, const Json& payload, const SessionStamp& stamp,
                          const ScreenGeometry& geometry, bool desktop_check);

// HostApp::apply_rdp_pointer; true when the payload has no "rdpPointer".
// The caller holds the screen-state mutex.
bool apply_rdp_pointer(ControlHost& host, const Json& payload, const SessionStamp& stamp, bool allowed);

struct PreviewRequestAnswer {
    bool granted = false;
    bool answer_due = false;
};

// HostApp::monitor_preview_request (dispatcher row 2).
PreviewRequestAnswer monitor_preview_request(ControlHost& host, const Json& payload, const SessionStamp& stamp);

// "monitor.select" (dispatcher row 16). Nothing is answered.
void select_monitor(ControlHost& host, const Json& payload);

}  // namespace qor
