// The desktop and elevation probes of the input gate and the injection of
// mouse input on the customer's own desktop.
#pragma once

#include <windows.h>

#include "screen/control_dispatch_host.h"
#include "screen/screen_sender_state.h"

namespace qor {

// The input desktop is "Default" and is the calling thread's desktop (both
// names compared ignoring case). False when either name cannot be read.
bool input_desktop_is_default();

// The foreground window belongs to an elevated process that this process,
// not being elevated itself, cannot send input to.
bool foreground_is_elevated();
bool process_is_elevated(HANDLE process);

// The geometry of monitor `index` of list_monitors, clamped to the list.
ScreenGeometry monitor_geometry(int index);

// SetCursorPos, then mouse_event for buttons and the wheel.
void set_cursor_position(int x, int y);
void send_mouse_button(MouseButtonEvent event);
void send_mouse_wheel(int delta);

// MapVirtualKeyW(vk, MAPVK_VK_TO_VSC).
int scan_code_of(int vk);

}  // namespace qor
