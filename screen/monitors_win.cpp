#include "screen/monitors_win.h"

#include "screen/rect_win.h"

namespace qor {

BOOL CALLBACK add_monitor_entry(HMONITOR monitor, HDC, RECT*, LPARAM lparam) {
    auto& monitors = *reinterpret_cast<std::vector<MonitorEntry>*>(lparam);
    MONITORINFOEXW info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    MonitorEntry entry;
    entry.rect = to_screen_rect(info.rcMonitor);
    entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    monitors.push_back(std::move(entry));
    return TRUE;
}

std::vector<MonitorEntry> list_monitors() {
    std::vector<MonitorEntry> monitors;
    EnumDisplayMonitors(nullptr, nullptr, add_monitor_entry, reinterpret_cast<LPARAM>(&monitors));
    order_and_label_monitors(monitors);
    return monitors;
}

}  // namespace qor
