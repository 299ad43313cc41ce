// The report flow on the main window: Win32 message boxes owned by it, its
// refresh timer, and the report button's caption.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "foundation/diagnostics_recorder.h"

namespace qor::diagnostics {

// Called by the main window's WM_TIMER for kReportTimerId.
void refresh_report_button(HWND main_window, HWND report_button, Recorder& recorder);
// The status menu's "오류 보고 준비" entry.
void on_report_button(HWND main_window, HWND report_button, Recorder& recorder);

// Replaces MessageBoxW for the report flow, so the UI self-tests and the
// tests can read and answer the boxes. An empty function restores the real
// boxes. Set and read on the UI thread only.
using MessageBoxHook = std::function<int(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)>;
void set_report_message_box_hook(MessageBoxHook hook);

}  // namespace qor::diagnostics
