// The operator's support tools: the PC's capabilities, Device Manager,
// Services, Devices and Printers, and the secure attention sequence through
// the administrator-prompt broker. Requests are handed to the UI thread,
// checked against the running picture, served once per request id and
// answered with a "supportTools230" result.
#pragma once

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/control_dispatch_host.h"

namespace qor {

// HostApp::handle_support_tools230, on the UI thread.
void handle_support_tools230(ControlHost& host, const Json& payload, const SessionStamp& stamp);

}  // namespace qor
