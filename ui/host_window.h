// The host's window thread: the main window with its controls and painting,
// the support indicator, the end-support prompt and the small operations of
// the main window's buttons. HostApp inherits HostWindowThread, so these are
// HostApp's own members and operations (HostApp::confirm_end_support, ...);
// they run on the UI thread only and act on the whole HostApp.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"
#include "ui/window_geometry.h"

class HostApp;
class OperatorPanel;
struct EndPromptSnapshot;

// WM_APP + 11: the shared monitor changed; the indicator is placed again.
inline constexpr UINT WM_HOST_RELAYOUT = WM_APP + 11;

inline constexpr wchar_t main_window_class[] = L"vlnNativeHost";
inline constexpr wchar_t main_window_fixture_class[] = L"vlnNativeHostUpdate220Fixture";
inline constexpr wchar_t indicator_window_class[] = L"vlnSupportIndicator";

struct HostWindowThread {
    // Where the indicator and the end-support prompt go: a work area in
    // screen pixels and its DPI.
    struct OverlayArea {
        PixelRect work;
        int dpi = 96;
    };

    // Controls that only the window thread itself uses.
    HWND title_label = nullptr;
    HWND intro_label = nullptr;
    HWND consent_label = nullptr;
    HWND setup_button = nullptr;
    HWND indicator_end_button = nullptr;

    // The indicator as last placed (its valid flag unused) and the DPI that
    // WM_DPICHANGED reported for it, 0 before the first such message.
    IndicatorLayout indicator_placement;
    int indicator_window_dpi = 0;
    bool placing_indicator = false;
    // Toggled by timer 31 while a session runs: the indicator's dot and the
    // main window's status dot blink together.
    bool blink = false;
    // The last input injected through the administrator-prompt broker failed;
    // the status line turns red.
    std::atomic<bool> remote_input_failed{false};
    // Whether the host's private fonts were loaded (for diagnosis only).
    int private_fonts_loaded = 0;

    // --- Layout, fonts and painting ---
    int dpi_scale(int value);
    // "나눔스퀘어" at the main window's DPI.
    qor::UniqueFont create_ui_font(int points, int weight);
    void create_main_controls(HINSTANCE instance);
    // Paints the client area; with a null DC between BeginPaint and EndPaint.
    void paint_main_window(HDC target);
    bool draw_item(const DRAWITEMSTRUCT& item);

    // --- Support indicator ---
    OverlayArea overlay_area(bool on_shared_monitor);
    void place_support_indicator(bool on_shared_monitor);

    // --- End of support ---
    void confirm_end_support();
    EndPromptSnapshot end_prompt_snapshot();
    static std::optional<RECT> place_end_prompt(const RECT& area, int width, int height, int dpi);
    // Ends support and closes the host; a null snapshot ends unconditionally.
    void end_support(const EndPromptSnapshot* snapshot);

    // --- Status menu, PC-number copy, setup launcher, file drop ---
    void show_status_menu();
    void copy_pc_number();
    void launch_setup();
    void on_drop_files(HDROP drop);
    bool file_drop_allowed(bool transfer_possible);

    // --- Steps of HostApp::run, also used by the window tests ---
    // Creates both windows with their controls and fonts, as the start-up
    // does once the process-wide set-up is done.
    // A result is the exit code of a start that cannot go on.
    std::optional<std::uint32_t> create_host_windows(HINSTANCE instance);
    // Shuts the host down, stops its workers and destroys the windows after
    // the message loop ended.
    void tear_down_host_windows();

    // The operator picker that HostApp owns, made on first use.
    OperatorPanel& operator_panel();

private:
    HostApp& host();
};

// user32's newer DPI functions, looked up once; each may be missing.
struct DpiFunctions {
    UINT(WINAPI* get_dpi_for_window)(HWND) = nullptr;
    UINT(WINAPI* get_dpi_for_system)() = nullptr;
    BOOL(WINAPI* adjust_window_rect_ex_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
};
const DpiFunctions& dpi_functions();
int system_dpi();
int window_dpi(HWND window);

// The main window's DPI and outer size for a work area; throws
// std::runtime_error when the frame cannot be measured.
WindowFit main_window_size(const RECT& work_area, int dpi);

// The NanumSquare faces from "assets\fonts" beside the program, for this
// process only; a missing file is skipped. The result counts the loaded ones.
int load_private_fonts();
void set_window_icons(HWND window);
void select_font_tree(HWND window, HFONT font);
std::wstring get_window_text(HWND window);

// Keeps a window out of the captured picture: excluded where Windows offers
// that, else shown black; a refusal of both leaves it visible to capture and
// changes nothing else. The result is the affinity that took effect
// (WDA_NONE when none did).
using SetDisplayAffinity = BOOL(WINAPI*)(HWND, DWORD);
DWORD exclude_from_capture(HWND window, SetDisplayAffinity set_affinity = &SetWindowDisplayAffinity);

// The end-support prompt's task-dialog callback: places the dialog on the
// overlay area and keeps its window handle while it is open.
HRESULT CALLBACK end_prompt_callback(HWND dialog, UINT notification, WPARAM wparam, LPARAM lparam, LONG_PTR reference);

// The procedures of the two window classes.
LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK support_indicator_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// 0 nothing to copy (not registered, no valid PC number), 1 copied, 2 the
// clipboard refused.
int pc_number_clipboard_text(bool registered, const std::string& pc_number, const std::string& ticket,
                             bool ticket_current, HostApp& app);
