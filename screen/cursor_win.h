// Reading the real cursor and drawing pointers into captured bitmaps.
#pragma once

#include <windows.h>

#include "screen/cursor_shape.h"

namespace qor {

// The pointer sample of a raw frame: the real shape, the synthetic pointer
// when the showing cursor cannot be read, or hidden (also off the normal
// desktop and in remote sessions).
CursorShape sample_cursor(HDC screen_dc, RECT monitor_rect);

// The real cursor's shape and position, or hidden when it is not showing,
// is larger than 128x128, cannot be read or does not fit the monitor.
CursorShape read_cursor_shape(HDC screen_dc, RECT monitor_rect, const CURSORINFO& info);

// GetCursorInfo and GetCursorPos, as the pointer rules need them.
PointerState read_pointer_state(bool with_cursor_pos);
PointerState pointer_state_of(bool info_ok, const CURSORINFO& info, bool pos_ok, POINT pos) noexcept;

// A copy of the real cursor, drawn into a bitmap that shows the monitor at
// (0,0).
bool draw_cursor_icon(HDC memory_dc, RECT monitor_rect, const CURSORINFO& info);

// The system arrow with its hot spot at (x, y), clipped to clip.
bool draw_standard_arrow(HDC dc, RECT clip, int x, int y);

// The system arrow at the sampled pointer position mapped into the monitor.
bool draw_arrow_at_pointer(HDC memory_dc, RECT monitor_rect, const PointerState& state);

}  // namespace qor
