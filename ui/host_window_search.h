// Finding and raising the running host's own main window: only a window of
// class "vlnNativeHost" in this Windows session whose process runs as this
// user counts, so a window of another program or user that merely uses the
// class name is never raised.
#pragma once

#include <windows.h>

#include <vector>

bool is_own_host_window(HWND window);

// The token's TokenUser in `buffer` (1..65536 bytes).
bool token_user(HANDLE token, std::vector<unsigned char>& buffer);

// Brings the running host window forward; false when there is none.
bool activate_existing_host_window();

// Shows an own host window: 0 skipped, 1 not ours, 2 it is in front, 3 its
// taskbar button flashes instead, 4 it vanished meanwhile.
int bring_host_window_forward(HWND window, bool async, bool skip);
