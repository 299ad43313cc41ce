#include "ui/window_failure.h"

#include <windows.h>

#include "foundation/diagnostics_recorder.h"

const wchar_t* const window_failure_text =
    L"처리하지 못한 작업이 있습니다. 내용은 '오류 보고 준비'에서 확인할 수 있습니다.";

void report_window_failure(qor::diagnostics::Recorder* recorder, HWND status_line) noexcept {
    try {
        if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::worker_failed, 0);
    } catch (...) {
        // The recorder's own lock failed: the status line still tells the customer.
    }
    if (status_line && IsWindow(status_line)) SetWindowTextW(status_line, window_failure_text);
}
