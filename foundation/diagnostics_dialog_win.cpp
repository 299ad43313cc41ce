#include "foundation/diagnostics_dialog_win.h"

#include <utility>

#include "foundation/diagnostics_dialog.h"

namespace qor::diagnostics {

namespace {

MessageBoxHook& message_box_hook() {
    static MessageBoxHook hook;
    return hook;
}

class WindowReportUi final : public ReportDialogUi {
public:
    WindowReportUi(HWND main_window, HWND report_button) : main_window_(main_window), report_button_(report_button) {}

    bool show_box(BoxKind kind, std::wstring_view caption, std::wstring_view text) override {
        UINT type = MB_OK | MB_ICONINFORMATION;
        if (kind == BoxKind::warning) type = MB_OK | MB_ICONWARNING;
        if (kind == BoxKind::consent) type = MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2;
        const std::wstring text_z(text);
        const std::wstring caption_z(caption);
        const int answer = message_box_hook() ? message_box_hook()(main_window_, text_z, caption_z, type)
                                              : ::MessageBoxW(main_window_, text_z.c_str(), caption_z.c_str(), type);
        return kind == BoxKind::consent && answer == IDYES;
    }

    bool set_refresh_timer() override {
        return ::SetTimer(main_window_, kReportTimerId, kReportTimerMs, nullptr) != 0;
    }

    void kill_refresh_timer() override { ::KillTimer(main_window_, kReportTimerId); }

    void show_button(std::wstring_view caption, bool enabled) override {
        if (!report_button_) return;
        ::EnableWindow(report_button_, enabled ? TRUE : FALSE);
        ::SetWindowTextW(report_button_, std::wstring(caption).c_str());
        ::InvalidateRect(report_button_, nullptr, TRUE);
    }

private:
    HWND main_window_;
    HWND report_button_;
};

}  // namespace

void set_report_message_box_hook(MessageBoxHook hook) { message_box_hook() = std::move(hook); }

void refresh_report_button(HWND main_window, HWND report_button, Recorder& recorder) {
    WindowReportUi ui(main_window, report_button);
    refresh_report_button(ui, recorder);
}

void on_report_button(HWND main_window, HWND report_button, Recorder& recorder) {
    WindowReportUi ui(main_window, report_button);
    on_report_button(ui, recorder);
}

}  // namespace qor::diagnostics
