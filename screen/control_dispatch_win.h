// The Windows calls of the control dispatcher: SendInput, SetCursorPos and
// mouse_event on the customer's desktop, the clipboard with the main window
// as its owner, the desktop probes and the support tools.
#pragma once

#include <windows.h>

#include "screen/control_dispatch_host.h"

namespace qor {

class WindowsControlPlatform : public ControlPlatform {
public:
    // `expected_host_image` answers whether the program runs from its
    // protected installation (qor::uac::is_expected_host_image for the host).
    WindowsControlPlatform(HWND owner, bool (*expected_host_image)()) noexcept
        : owner_(owner), expected_host_image_(expected_host_image) {}

    std::vector<ScreenRect> monitors() override;
    bool input_desktop_is_default() override;
    bool foreground_is_elevated() override;
    bool is_expected_host_image() override;
    void set_cursor_pos(int x, int y) override;
    void mouse_button(MouseButtonEvent event) override;
    void mouse_wheel(int delta) override;
    int scan_code_of(int vk) override;
    std::uint32_t clipboard_sequence() override;
    bool clipboard_text(std::string& out) override;
    bool clipboard_paste_text(std::string_view text) override;
    std::pair<bool, std::uint32_t> launch_support_tool(std::uint32_t operation) override;
    std::int64_t steady_ms() override;
    std::uint64_t tick_ms() override;
    void sleep_ms(unsigned ms) override;

private:
    HWND owner_;
    bool (*expected_host_image_)();
};

}  // namespace qor
