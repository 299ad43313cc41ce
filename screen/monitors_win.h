#pragma once

#include <windows.h>

#include <vector>

#include "screen/monitors.h"

namespace qor {

// The current monitors, primary first; built afresh on every call, empty
// when the system reports none. The process must already be DPI aware so
// the rectangles are physical pixels.
std::vector<MonitorEntry> list_monitors();

// EnumDisplayMonitors callback; lparam is the std::vector<MonitorEntry>
// being filled. Never stops the enumeration.
BOOL CALLBACK add_monitor_entry(HMONITOR monitor, HDC dc, RECT* clip, LPARAM lparam);

}  // namespace qor
