// The monitor list: every monitor index of the system is a position in it,
// primary first. The ordering and labelling are portable; enumeration is in
// monitors_win.h.
#pragma once

#include <string>
#include <vector>

#include "screen/image_types.h"

namespace qor {

struct MonitorEntry {
    ScreenRect rect;  // rcMonitor, virtual-desktop coordinates
    bool primary = false;
    std::wstring label;  // 모니터 1 · 1920×1080 · 주 화면
};

// Decimal digits, with a leading "-" for negative values.
std::wstring int_to_wstring(int value);

// Puts the primary monitor(s) first, keeping enumeration order otherwise, and
// rebuilds every label from the final position.
void order_and_label_monitors(std::vector<MonitorEntry>& monitors);

}  // namespace qor
