#include "screen/control_dispatch_win.h"

#include <chrono>

#include "screen/clipboard_win.h"
#include "screen/input_win.h"
#include "screen/monitors_win.h"
#include "screen/support_tools_win.h"

namespace qor {

std::vector<ScreenRect> WindowsControlPlatform::monitors() {
    std::vector<ScreenRect> rects;
    for (const MonitorEntry& entry : list_monitors()) rects.push_back(entry.rect);
    return rects;
}

bool WindowsControlPlatform::input_desktop_is_default() { return qor::input_desktop_is_default(); }
bool WindowsControlPlatform::foreground_is_elevated() { return qor::foreground_is_elevated(); }
bool WindowsControlPlatform::is_expected_host_image() { return expected_host_image_ && expected_host_image_(); }
void WindowsControlPlatform::set_cursor_pos(int x, int y) { set_cursor_position(x, y); }
void WindowsControlPlatform::mouse_button(MouseButtonEvent event) { send_mouse_button(event); }
void WindowsControlPlatform::mouse_wheel(int delta) { send_mouse_wheel(delta); }
int WindowsControlPlatform::scan_code_of(int vk) { return qor::scan_code_of(vk); }
std::uint32_t WindowsControlPlatform::clipboard_sequence() { return GetClipboardSequenceNumber(); }
bool WindowsControlPlatform::clipboard_text(std::string& out) { return get_clipboard_text(owner_, out); }
bool WindowsControlPlatform::clipboard_paste_text(std::string_view text) {
    return qor::clipboard_paste_text(owner_, text);
}
std::pair<bool, std::uint32_t> WindowsControlPlatform::launch_support_tool(std::uint32_t operation) {
    return qor::launch_support_tool(operation, owner_);
}
std::int64_t WindowsControlPlatform::steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::uint64_t WindowsControlPlatform::tick_ms() { return GetTickCount64(); }
void WindowsControlPlatform::sleep_ms(unsigned ms) { Sleep(ms); }

}  // namespace qor
