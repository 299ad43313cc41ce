// Input carried by the administrator-prompt broker: a host installed in its
// protected location cannot reach the secure desktop with its own
// SendInput, so its operator input, key releases and clipboard shortcuts
// go to the broker's desktop worker instead.
#pragma once

#include <cstdint>
#include <mutex>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/control_dispatch_host.h"
#include "screen/screen_sender_state.h"

namespace qor {

// {"left","top","width","height"} of a geometry.
Json bounds_json(const ScreenGeometry& geometry);

// The broker's request for one operator payload: the payload without its
// picture binding, the monitor and desktop it was made for.
Json broker_input_request(const Json& payload, const ScreenGeometry& geometry);

// Mouse or key input through the broker. `screen_lock` holds the
// screen-state mutex on entry and is released before anything is reported;
// refusals restrict input and are reported at most once per key every 3 s,
// the first accepted input after one reports the recovery.
void delegate_input(ControlHost& host, const Json& payload, const SessionStamp& stamp, const ScreenGeometry& geometry,
                    std::unique_lock<std::mutex>& screen_lock);

// Ctrl+C / Ctrl+V on the broker's desktop; the caller holds the
// screen-state mutex and has passed the input gate.
bool broker_key_shortcut(ControlHost& host, int vk, const Json& payload, std::uint64_t epoch,
                         const SessionStamp& stamp);

}  // namespace qor
