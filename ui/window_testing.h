// Helpers of the window tests: pumping the test thread's messages, reading
// windows, pressing another thread's dialogs and saving what the customer
// sees as PNG artifacts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace window_testing {

// The folder of the running test program.
std::wstring test_folder();
// "<build>\artifacts\ui", created on first use.
std::wstring artifact_folder();

// Serves this thread's messages for `ms` milliseconds, or until `done`.
void pump_for(DWORD ms);
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms);

std::wstring class_of(HWND window);
std::wstring text_of(HWND window);
// The window's rectangle in the client coordinates of `parent`.
RECT rect_in(HWND window, HWND parent);

// The screen pixels under `window` (frame included), 32-bit BGRA top-down;
// no pixels when they could not be read.
struct ScreenArea {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};
ScreenArea screen_area_of(HWND window);
// Saves the screen area of `window` (frame included) as
// artifact_folder()\name.png; false when it could not.
bool save_screenshot(HWND window, const std::wstring& name);
// The colour of the screen pixel at (x, y).
COLORREF screen_pixel(int x, int y);

// A top-level window of this process with the class and title, or null.
HWND find_own_window(const wchar_t* window_class, const wchar_t* title);
// The first child of `parent` with the text.
HWND find_child_with_text(HWND parent, const std::wstring& text);

// Runs `action` on a helper thread while the test thread serves messages
// (a modal loop of the code under test usually does that); joined by the
// destructor.
class Helper {
public:
    explicit Helper(std::function<void()> action) : thread_(std::move(action)) {}
    ~Helper() {
        if (thread_.joinable()) thread_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    std::thread thread_;
};

// Waits on a helper thread for a window of this process; null on time-out.
HWND wait_for_own_window(const wchar_t* window_class, const wchar_t* title, DWORD timeout_ms);

}  // namespace window_testing
