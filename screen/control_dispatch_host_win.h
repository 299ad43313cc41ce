// The control dispatcher as HostApp runs it: HostApp's members behind
// ControlHost, the Windows calls behind WindowsControlPlatform. These are
// the bodies of the HostApp methods of the control channel.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/screen_sender_state.h"

class HostApp;

namespace qor {

// HostApp::dispatch_control.
void dispatch_host_control(HostApp& app, const Json& payload, const SessionStamp& stamp);

// HostApp::set_local_confirmation (UI thread).
void set_host_local_confirmation(HostApp& app, bool active, std::wstring_view message);

// HostApp::release_remote_keys: KeyState::release_all unless in self-test mode.
void release_host_keys(HostApp& app);

// HostApp::handle_support_tools230 (UI thread).
void handle_host_support_tools230(HostApp& app, const Json& payload, const SessionStamp& stamp);

// HostApp::input_allowed and HostApp::send_key_shortcut; the caller holds
// HostApp::screen_state_mutex.
bool host_input_allowed(HostApp& app, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp);
bool host_send_key_shortcut(HostApp& app, int vk, const Json& payload, std::uint64_t epoch, const SessionStamp& stamp);

// HostApp::apply_screen_options and HostApp::apply_rdp_pointer, as the
// self-tests drive them with their own geometry and desktop facts; the
// caller holds HostApp::screen_state_mutex.
bool host_apply_screen_options(HostApp& app, const Json& payload, const SessionStamp& stamp,
                               const ScreenGeometry& geometry, bool normal_desktop);
bool host_apply_rdp_pointer(HostApp& app, const Json& payload, const SessionStamp& stamp, bool normal_desktop);

}  // namespace qor
