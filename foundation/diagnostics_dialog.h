// The report preview and its consent flow, written against a narrow view of
// the main window so the order of boxes, timer and button can be followed
// without Windows. The Win32 form is in diagnostics_dialog_win.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/diagnostics_recorder.h"
#include "foundation/json.h"

namespace qor::diagnostics {

// The main window's timer that refreshes the report button while an upload
// runs.
inline constexpr std::uintptr_t kReportTimerId = 0x514F52D0;
inline constexpr unsigned kReportTimerMs = 200;

// Lines joined by "\n"; empty unless the report passes is_valid_report.
std::optional<std::wstring> report_preview_text(const qor::Json& report);

enum class BoxKind {
    information,  // OK button, information icon
    warning,      // OK button, warning icon
    consent,      // Yes and No, information icon, No as the default
};

class ReportDialogUi {
public:
    virtual ~ReportDialogUi() = default;
    // A message box owned by the main window; true only for Yes on a consent
    // box.
    virtual bool show_box(BoxKind kind, std::wstring_view caption, std::wstring_view text) = 0;
    virtual bool set_refresh_timer() = 0;
    virtual void kill_refresh_timer() = 0;
    // Sets the report button's caption and enabled state and repaints it.
    virtual void show_button(std::wstring_view caption, bool enabled) = 0;
};

void refresh_report_button(ReportDialogUi& ui, Recorder& recorder);
void on_report_button(ReportDialogUi& ui, Recorder& recorder);

}  // namespace qor::diagnostics
