/*
 * Answers the input gate's questions about desktop, elevation and monitors from the Win32 API, and
 * injects mouse input. The probes return false as soon as a system call fails. Injection is split:
 * the cursor is placed by one function, while buttons and wheel act wherever it stands, so a
 * caller places it first.
 */
#include "screen/input_win.h"

#include <vector>

#include "foundation/unique_handle.h"
#include "screen/monitors_win.h"
#include "screen/screen_geometry.h"
#include "foundation/utilities.h"

namespace qor {
namespace {

// Gives CloseDesktop the plain void form used as the closing function of UniqueHandle.
inline void close_desktop(HDESK desktop) noexcept { ::CloseDesktop(desktop); }
using UniqueDesktop = UniqueHandle<HDESK, close_desktop>;

// UOI_NAME into a 512-byte buffer, always terminated.
bool read_desktop_name(HDESK desktop, wchar_t (&name)[256]) {
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed)) return false;
    name[255] = L'\0';
    return true;
}

}  // namespace

bool input_desktop_is_default() {
    UniqueDesktop input(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
    if (!input) return false;
    wchar_t input_name[256] = {};
    wchar_t thread_name[256] = {};
    if (!read_desktop_name(input.get(), input_name)) return false;
    // This handle is borrowed from the system and must not be closed, so it stays outside
    // UniqueDesktop.
    const HDESK thread_desktop = GetThreadDesktop(GetCurrentThreadId());
    if (!thread_desktop || !read_desktop_name(thread_desktop, thread_name)) return false;
    return qor::same_windows_name(input_name, L"Default") && qor::same_windows_name(input_name, thread_name);
}

bool process_is_elevated(HANDLE process) {
    UniqueKernelHandle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
}

bool foreground_is_elevated() {
    // An elevated host reaches elevated windows anyway.
    if (process_is_elevated(GetCurrentProcess())) return false;
    const HWND window = GetForegroundWindow();
    if (!window) return false;
    // Stays 0 when the window vanished after the call above.
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return false;
    const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    return process_is_elevated(process.get());
}

// Lists the monitors anew on each call.
ScreenGeometry monitor_geometry(int index) {
    std::vector<ScreenRect> rects;
    for (const MonitorEntry& entry : list_monitors()) rects.push_back(entry.rect);
    return monitor_geometry_in(rects, index);
}

void set_cursor_position(int x, int y) { SetCursorPos(x, y); }

void send_mouse_button(MouseButtonEvent event) {
    DWORD flags = 0;
    switch (event) {
        case MouseButtonEvent::left_down: flags = MOUSEEVENTF_LEFTDOWN; break;
        case MouseButtonEvent::left_up: flags = MOUSEEVENTF_LEFTUP; break;
        case MouseButtonEvent::right_down: flags = MOUSEEVENTF_RIGHTDOWN; break;
        case MouseButtonEvent::right_up: flags = MOUSEEVENTF_RIGHTUP; break;
    }
    // Without MOUSEEVENTF_MOVE the zero coordinates do not move the cursor.
    mouse_event(flags, 0, 0, 0, 0);
}

// The cast keeps the bits of a negative delta: -240 becomes 0xFFFFFF10, which Windows reads as
// signed again.
void send_mouse_wheel(int delta) { mouse_event(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta), 0); }

int scan_code_of(int vk) { return static_cast<int>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC)); }

}  // namespace qor
