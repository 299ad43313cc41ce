// The operator's clarity210 acknowledgements: which ones the host accepts
// into its one slot, and (Clarity210Planner::apply_ack, InFlightVideo) what
// an accepted one releases in the planner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "foundation/screen_codecs.h"
#include "screen/screen_sender_state.h"

namespace qor {

// What the acceptance looks at besides the payload, read by the caller under
// the screen-state mutex.
struct FrameAckContext {
    bool clarity210_enabled = false;
    bool binding_current = false;
    bool session_live = false;
    bool shutting_down = false;
    bool local_confirmation = false;
    bool input_desktop_default = false;
    std::uint32_t capture_desktop = 0;
    const ScreenCaptureShared* capture = nullptr;
    ScreenGeometry selected;
};

// The acknowledgement to park, or nothing when the payload is malformed,
// stale or foreign. The payload is the whole "screen.options" object.
std::optional<PendingFrameAck> accept_clarity210_ack(const Json& payload, const FrameAckContext& context);

}  // namespace qor
