// The small operations of the main window: the diagnostics menu of the
// error-report button, copying the PC number, starting the setup program and
// files dropped onto the window. While the customer answers a local dialog
// the operator's input is paused.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "foundation/diagnostics_dialog_win.h"
#include "foundation/diagnostics_recorder.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "reboot/diagnostics_file.h"
#include "screen/clipboard_win.h"
#include "uac/broker_entries.h"
#include "ui/host_window.h"
#include "ui/main_window_model.h"
#include "ui/operator_list_win.h"
#include "ui/window_failure.h"

namespace {

// Both ids are non-zero because show_status_menu takes 0 to mean that nothing was chosen. A
// self-test hook has to return one of these two values to get past the same check.
constexpr UINT kReportItem = 4101;
constexpr UINT kRebootDiagnosticsItem = 4102;
constexpr wchar_t kDiagnosticsText[] = L"고객이 원격지원 진단을 확인하고 있습니다.";

// Destroys the popup menu when the scope ends, also after an exception. CreatePopupMenu can fail,
// so the handle must be tested before items are appended.
struct MenuOwner {
    HMENU menu = CreatePopupMenu();
    ~MenuOwner() {
        if (menu) DestroyMenu(menu);
    }
};

// Windows errors that mean "there is no such file".
bool is_not_found_error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return true;
    default: return false;
    }
}

// A file, a folder, a link or a mount point all count as present.
bool setup_program_present(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    // Read at once, because a later API call could overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (is_not_found_error(error)) return false;
    // Other errors, such as access denied, leave it open whether the file exists, so they are
    // thrown instead of being reported as a missing file. launch_setup does not catch this.
    throw std::filesystem::filesystem_error("exists", path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

}  // namespace

// Holds status_menu_open and the local confirmation from before the menu appears until the chosen
// action returns. A second call in that time ends at the first check.
void HostWindowThread::show_status_menu() {
    HostApp& app = host();
    if (app.status_menu_open || app.shutting_down.load() || app.ending_for_reboot.load() ||
        app.local_confirmation.load()) {
        return;
    }
    app.status_menu_open = true;
    app.set_local_confirmation(true, kDiagnosticsText);
    // Declared outside the try block, so it is destroyed after the catch handler has finished and
    // the confirmation still holds while the failure box is open. The confirmation is withdrawn
    // first, status_menu_open is cleared last.
    struct Guard {
        HostApp& app;
        ~Guard() {
            try {
                app.set_local_confirmation(false, kDiagnosticsText);
            } catch (...) {
                // An exception that left this destructor would terminate the program, so it is
                // turned into a report here.
                report_window_failure(app.recorder, app.status_label);
            }
            app.status_menu_open = false;
        }
    } guard{app};

    try {
        UINT selection = 0;
        if (app.self_test) {
            selection = app.diagnostics_menu_hook ? static_cast<UINT>(app.diagnostics_menu_hook()) : 0;
        } else {
            // Scoped to this branch so that the menu is destroyed before the chosen dialog is
            // opened.
            MenuOwner menu;
            RECT button{};
            if (menu.menu && AppendMenuW(menu.menu, MF_STRING, kReportItem, L"오류 보고 준비") &&
                AppendMenuW(menu.menu, MF_STRING, kRebootDiagnosticsItem, L"재부팅 복귀 진단 보기") &&
                app.report_button && GetWindowRect(app.report_button, &button)) {
                // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is
                // dismissed. If a step in the condition above fails, selection also stays 0 and
                // the method ends without a message.
                selection = static_cast<UINT>(TrackPopupMenu(menu.menu, TPM_RETURNCMD | TPM_NONOTIFY, button.left,
                                                             button.bottom, 0, app.main_window, nullptr));
            }
        }
        // The menu runs its own message loop, so a shutdown or reboot may have begun since the
        // check at the top.
        if (app.shutting_down.load() || app.ending_for_reboot.load()) return;
        if (selection != kReportItem && selection != kRebootDiagnosticsItem) return;
        if (app.self_test) {
            if (app.diagnostics_open_hook) app.diagnostics_open_hook(selection == kRebootDiagnosticsItem);
        } else if (selection == kReportItem) {
            if (app.recorder) on_report_button(app.main_window, app.report_button, *app.recorder);
        } else {
            qor::host::reboot::show_diagnostics_viewer(app.main_window);
        }
    } catch (...) {
        if (app.recorder) app.recorder->record_failure(qor::diagnostics::FailureCode::worker_failed, 0);
        if (!app.self_test) {
            const std::wstring title = std::wstring(L"벨노르 원격지원 ") + host_version_text;
            MessageBoxW(app.main_window, L"진단 화면을 열지 못했습니다. 기존 접속번호와 설정은 변경하지 않았습니다.",
                        title.c_str(), MB_ICONWARNING);
        }
    }
}

// Returns 0 when there is no valid text to copy, 1 when it was copied and 2 when the clipboard
// could not be set. copy_pc_number chooses its message by this value; in a self-test a missing
// hook gives 2.
int pc_number_clipboard_text(bool registered, const std::string& pc_number, const std::string& ticket,
                             bool ticket_current, HostApp& app) {
    const std::optional<std::string> text = pc_number_copy_text(registered, pc_number, ticket, ticket_current);
    if (!text) return 0;
    if (app.self_test) return app.clipboard_hook && app.clipboard_hook(*text) ? 1 : 2;
    return qor::set_clipboard_text(app.main_window, *text) == qor::kClipboardSet ? 1 : 2;
}

void HostWindowThread::copy_pc_number() {
    HostApp& app = host();
    int result = 0;
    {
        // Code that holds both mutexes at once must take them in this order, or two threads can
        // deadlock.
        std::lock_guard binding_lock(app.binding_mutex);
        std::lock_guard ticket_lock(app.registration_mutex);
        // The ticket belongs to the present request when an operator is bound and the serials
        // match. With ticket_serial 4 and session_serial 5 the number is copied without the
        // ticket.
        const bool ticket_current =
            !app.binding.operatorId.empty() && app.ticket_serial == app.session_serial.load();
        const bool registered = app.registered.load() && app.connection_gate.is_current(app.registration_generation);
        result = pc_number_clipboard_text(registered, app.pc_number, app.ticket, ticket_current, app);
    }
    // Runs after the block above has released both mutexes, so neither is held during the window
    // call.
    set_window_text(app.status_label, result == 1   ? L"현재 PC·접수번호를 복사했습니다."
                                      : result == 2 ? L"복사하지 못했습니다. 다른 프로그램의 복사를 마친 뒤 다시 눌러 주세요."
                                                    : L"온라인 등록을 마친 뒤 현재 PC번호를 복사할 수 있습니다.");
}

void HostWindowThread::launch_setup() {
    HostApp& app = host();
    if (qor::uac::is_portable_instance() || app.session_live.load()) return;
    const std::filesystem::path folder = qor::executable_folder();
    const std::filesystem::path setup = folder / L"VLN-Setup.exe";
    if (!setup_program_present(setup)) {
        MessageBoxW(app.main_window, L"전체 ZIP을 풀어 VLN-Setup.exe를 함께 두고 실행해 주세요.", L"벨노르",
                    MB_ICONINFORMATION);
        return;
    }
    if (MessageBoxW(app.main_window,
                    L"관리자 화면 지원 설정을 열기 위해 고객용 프로그램을 종료합니다. 설치·제거에는 고객 PC의 Windows "
                    L"관리자 승인이 필요합니다.\n\n계속하시겠습니까?",
                    L"벨노르", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
        return;
    }
    // ShellExecuteW reports success by a value above 32. The program's own folder is passed as the
    // setup's working directory.
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(app.main_window, L"open", setup.c_str(), nullptr, folder.c_str(), SW_SHOWNORMAL));
    // The close is posted, not sent, so this method returns before the window handles it.
    if (started > 32) {
        // The setup replaces this program's files: the host makes way.
        PostMessageW(app.main_window, WM_CLOSE, 0, 0);
    } else {
        MessageBoxW(app.main_window, L"설정 프로그램을 실행하지 못했습니다.", L"벨노르", MB_ICONERROR);
    }
}

// Takes transfer_possible from the caller and adds the window's own state: a live session and no
// shutdown, resume, open prompt, menu or reboot. One failing condition refuses the drop.
bool HostWindowThread::file_drop_allowed(bool transfer_possible) {
    HostApp& app = host();
    return transfer_possible && app.session_live.load() && !app.shutting_down.load() && !app.resume_mode.load() &&
           !app.local_confirmation.load() && !app.end_prompt_open && !operator_panel().request_gate.armed() &&
           !app.status_menu_open && !app.reboot_in_progress();
}

// Owns the drop handle until it is passed to add_dropped; the self-test and refusal paths release
// it here with DragFinish.
void HostWindowThread::on_drop_files(HDROP drop) {
    HostApp& app = host();
    if (!drop) return;
    if (app.self_test) {
        DragFinish(drop);
        return;
    }
    // Covers a null file_transfer as well: the value is then false, file_drop_allowed refuses, and
    // the dereference below is not reached.
    const bool transfer_possible = app.file_transfer && app.file_transfer->can_transfer();
    if (file_drop_allowed(transfer_possible)) {
        // The engine finishes the drop on every path.
        try {
            app.file_transfer->add_dropped(app.main_window, drop);
        } catch (...) {
            if (app.recorder) app.recorder->record_failure(qor::diagnostics::FailureCode::worker_failed, 0);
            set_window_text(app.status_label, L"파일을 처리하지 못했습니다. 파일 전송 버튼을 이용해 주세요.");
        }
        return;
    }
    set_window_text(app.status_label, L"현재 지원 연결에서는 파일을 놓아 보낼 수 없습니다.");
    DragFinish(drop);
}
