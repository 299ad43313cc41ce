// What a window procedure or a UI step does with an exception that reached
// its top: the failure is kept by the diagnostics recorder (the report
// preview behind "오류 보고 준비" shows it) and a status line says so.
#pragma once

struct HWND__;

namespace qor::diagnostics {
class Recorder;
}

// The customer's text on the status line.
extern const wchar_t* const window_failure_text;

// Records a worker failure (when there is a recorder) and shows
// window_failure_text on the status line (when it is a window). Never throws,
// so a catch block can call it.
void report_window_failure(qor::diagnostics::Recorder* recorder, HWND__* status_line) noexcept;
