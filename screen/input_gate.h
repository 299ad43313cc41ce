// The operator's mouse and keyboard reach the customer's desktop only when
// they were made against the picture the host shares right now: the gate
// below, then injection here or delegation to the administrator-prompt
// broker (secure_input.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/control_dispatch_host.h"
#include "screen/screen_sender_state.h"

namespace qor {

// Everything the input gate looks at.
struct InputGateFacts {
    bool binding_current = false;
    std::uint64_t payload_epoch = 0;  // the capture epoch the caller took
    std::uint64_t capture_epoch = 0;  // the epoch of the running capture
    bool session_live = false;
    bool shutting_down = false;
    std::uint32_t capture_desktop = kNoDeliveredFrame;
    bool input_desktop_default = false;
    std::string_view expected_desktop;  // the payload's "expectedDesktop"
    std::string_view payload_token;     // the payload's "captureToken"
    std::string_view capture_token;     // HostApp::capture_token
    const CaptureState* capture_state = nullptr;
    ScreenGeometry geometry;  // of the selected monitor now
};

// True only for the current binding and capture epoch, a live session, a
// delivered normal-desktop frame on the default input desktop, the payload
// naming the normal desktop and the running capture's 64-byte token, and the
// selected monitor still where the capture was taken.
bool screen_input_allowed(const InputGateFacts& facts) noexcept;

// monitor_geometry of the host's monitor list.
ScreenGeometry monitor_geometry(ControlHost& host, int index);

// HostApp::input_allowed; the caller holds the screen-state mutex.
bool input_allowed(ControlHost& host, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp);

// "mouse." kinds, "key.down" and "key.up".
bool is_operator_input_kind(std::string_view kind) noexcept;

// Gate, then local injection or delegation (dispatcher row 18). Silent.
void apply_operator_input(ControlHost& host, const Json& payload, const SessionStamp& stamp);

// Mouse or key injection on this desktop with a geometry the gate accepted;
// the caller holds the screen-state mutex.
void inject_local_input(ControlHost& host, std::string_view kind, const Json& payload, const ScreenGeometry& geometry);

// "keys.release" (dispatcher row 10): the local keys, then the broker's.
void release_held_keys(ControlHost& host, const Json& payload);

// HostApp::send_key_shortcut: Ctrl+C or Ctrl+V for the clipboard, for the
// operator's payload and capture epoch. The caller holds the screen-state
// mutex.
bool send_key_shortcut(ControlHost& host, int vk, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp);

}  // namespace qor
