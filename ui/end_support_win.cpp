// Ending support: the task dialog that asks the customer (and that the
// operator may answer remotely), the customer's end that closes the host, and
// the operator's end that only ends the session.
#include <windows.h>
#include <commctrl.h>

#include <mutex>

#include "foundation/connection.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "ui/host_window.h"
#include "ui/main_window_model.h"
#include "ui/operator_list_win.h"
#include "ui/window_failure.h"

namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Button ids of the prompt, also what the operator's remote answer presses.
constexpr int kEndButton = IDYES;       // 6
constexpr int kContinueButton = IDNO;  // 7

struct PromptCallbackData {
    HostApp& app;
    HostWindowThread::OverlayArea area;
    bool positioning = false;
};

// comctl32 6 has the task dialog; the loaded library is the one the
// program's manifest chose, so it is looked up there by name.
TaskDialogIndirectFunction task_dialog_function() {
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    if (!comctl) return nullptr;
    return reinterpret_cast<TaskDialogIndirectFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

// The dialog's own DPI; 0 when the window reports none.
int raw_window_dpi(HWND window) {
    if (const auto get = dpi_functions().get_dpi_for_window) return static_cast<int>(get(window));
    return system_dpi();
}

void place_dialog(PromptCallbackData& data, HWND dialog, bool created) {
    if (data.positioning) return;
    RECT now{};
    if (!GetWindowRect(dialog, &now)) return;
    int dpi = raw_window_dpi(dialog);
    if (dpi == 0) dpi = data.area.dpi;
    const RECT area{data.area.work.left, data.area.work.top, data.area.work.right, data.area.work.bottom};
    const std::optional<RECT> place =
        HostWindowThread::place_end_prompt(area, now.right - now.left, now.bottom - now.top, dpi);
    if (!place) return;
    data.positioning = true;
    SetWindowPos(dialog, HWND_TOPMOST, place->left, place->top, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE);
    if (created) SetForegroundWindow(dialog);
    data.positioning = false;
}


// Restores the prompt state however the prompt ends.
class EndPromptGuard {
public:
    EndPromptGuard(HostApp& app, bool main_window_was_enabled) : app_(app), was_enabled_(main_window_was_enabled) {}
    EndPromptGuard(const EndPromptGuard&) = delete;
    EndPromptGuard& operator=(const EndPromptGuard&) = delete;
    ~EndPromptGuard() {
        try {
            app_.queue_end_confirmation209("closed");
        } catch (...) {
            report_window_failure(app_.recorder, app_.status_label);
        }
        app_.open_prompt_snapshot.reset();
        app_.end_prompt_id.clear();
        if (was_enabled_ && app_.main_window && IsWindow(app_.main_window) && !app_.shutting_down.load()) {
            EnableWindow(app_.main_window, TRUE);
        }
        app_.end_prompt_open = false;
    }

private:
    HostApp& app_;
    bool was_enabled_;
};

void clear_binding_locked(HostApp& app) {
    app.binding.clear();
    app.session_serial.fetch_add(1);
    app.session_live = false;
}

// A resumed host completes its resume before an operator's close counts;
// resuming belongs to reboot and resume, which this build starts no host in.

}  // namespace

HRESULT CALLBACK end_prompt_callback(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR reference) {
    auto& data = *reinterpret_cast<PromptCallbackData*>(reference);
    try {
        switch (notification) {
        case TDN_CREATED:
            data.app.end_prompt_window = dialog;
            data.app.queue_end_confirmation209("open");
            place_dialog(data, dialog, true);
            break;
        case TDN_DIALOG_CONSTRUCTED: place_dialog(data, dialog, false); break;
        case TDN_DESTROYED:
            if (data.app.end_prompt_window == dialog) data.app.end_prompt_window = nullptr;
            break;
        default: break;
        }
    } catch (...) {
        report_window_failure(data.app.recorder, data.app.status_label);
    }
    return S_OK;
}

EndPromptSnapshot HostWindowThread::end_prompt_snapshot() {
    HostApp& app = host();
    EndPromptSnapshot snapshot;
    std::lock_guard lock(app.binding_mutex);
    if (!app.session_live.load() || !app.binding.bound || app.shutting_down.load() || app.ending_for_reboot.load()) {
        return snapshot;
    }
    snapshot.requestId = app.binding.requestId;
    snapshot.sessionId = app.binding.sessionId;
    snapshot.session_serial = app.session_serial.load();
    snapshot.generation = app.connection_generation.load();
    snapshot.valid = true;
    return snapshot;
}

std::optional<RECT> HostWindowThread::place_end_prompt(const RECT& area, int width, int height, int dpi) {
    const std::optional<PixelRect> place =
        end_prompt_position(PixelRect{area.left, area.top, area.right, area.bottom}, width, height, dpi);
    if (!place) return std::nullopt;
    return RECT{place->left, place->top, place->right, place->bottom};
}

void HostWindowThread::confirm_end_support() {
    HostApp& app = host();
    if (app.end_prompt_open || operator_panel().request_gate.armed() || app.status_menu_open ||
        app.local_confirmation.load()) {
        return;
    }
    EndPromptSnapshot snapshot;
    std::string prompt_id;
    try {
        snapshot = end_prompt_snapshot();
        if (!snapshot.valid) return;
        prompt_id = qor::random_string(32, "0123456789abcdef");
    } catch (...) {
        // The customer asked to end support and nothing opens: say so.
        report_window_failure(app.recorder, app.status_label);
        return;
    }

    app.open_prompt_snapshot = snapshot;
    app.end_prompt_id = prompt_id;
    app.end_prompt_open = true;
    const bool main_enabled = app.main_window && IsWindowEnabled(app.main_window);
    if (app.main_window) EnableWindow(app.main_window, FALSE);
    EndPromptGuard guard(app, main_enabled);
    try {
        PromptCallbackData data{app, overlay_area(true), false};
        const TASKDIALOG_BUTTON buttons[] = {{kContinueButton, L"계속 지원"}, {kEndButton, L"지원 종료"}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = app.support_indicator ? app.support_indicator : app.main_window;
        config.hInstance = GetModuleHandleW(nullptr);
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = L"벨노르 원격지원";
        config.pszMainIcon = TD_INFORMATION_ICON;
        config.pszMainInstruction = L"원격지원을 종료하시겠습니까?";
        config.pszContent =
            L"종료하면 현재 상담원과의 연결이 끊어집니다. 확인하는 동안에는 상담원도 선택할 수 있으며 원격제어가 "
            L"계속됩니다.";
        config.cButtons = 2;
        config.pButtons = buttons;
        config.nDefaultButton = kContinueButton;
        config.pfCallback = end_prompt_callback;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(&data);

        int pressed = IDCANCEL;
        if (app.self_test) {
            if (app.task_dialog_hook) pressed = app.task_dialog_hook(config, data.area);
        } else {
            const TaskDialogIndirectFunction task_dialog = task_dialog_function();
            if (!task_dialog || FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) {
                report_window_failure(app.recorder, app.status_label);
                return;
            }
        }
        if (pressed == kEndButton) end_support(&snapshot);
    } catch (...) {
        // Support goes on; the customer is told that ending it failed.
        report_window_failure(app.recorder, app.status_label);
    }
}

void HostWindowThread::end_support(const EndPromptSnapshot* snapshot) {
    HostApp& app = host();
    if (snapshot) {
        {
            std::lock_guard lock(app.binding_mutex);
            if (!app.is_stamp_current(*snapshot, true)) return;
            clear_binding_locked(app);
        }
        app.retire_recovery_binding(0);
        app.request_exit216_action(2);
        app.release_remote_keys();
        // A self-test counts the end or takes it in its hook; without
        // either the window closes as in production.
        if (app.self_test && app.exit216_test && app.exit216_close_counting) {
            ++app.exit216_close_count;
            return;
        }
        if (app.self_test && app.close_hook) {
            app.close_hook();
            return;
        }
    } else {
        std::lock_guard lock(app.binding_mutex);
        clear_binding_locked(app);
    }
    app.request_shutdown();
    app.release_remote_keys();
    if (app.main_window) SendMessageW(app.main_window, WM_CLOSE, 0, 0);
}

void HostApp::on_support_ended(const UiEvent& event) {
    const std::shared_ptr<qor::Connection> connection = server_connection();
    {
        std::lock_guard lock(binding_mutex);
        if (!is_close211_event_current_locked(event) || !complete_resume()) return;
        binding.clear();
        session_live = false;
        session_serial.fetch_add(1);
        registered = false;
        // A new connection round follows: the server ended this one's session.
        connection_gate.end_generation(event.generation);
        ended_support_generation = event.generation;
    }
    retire_recovery_binding(event.generation);
    workers_stop = true;
    worker_signal.stop();
    broker_client.request_stop();
    invalidate_udp_media();
    if (connection) connection->cancel();
    release_remote_keys();

    chat.detach();
    if (chat_button) EnableWindow(chat_button, FALSE);
    if (end_prompt_open && end_prompt_window) SendMessageW(end_prompt_window, WM_CLOSE, 0, 0);
    if (file_transfer) file_transfer->close_window();

    reset_session_transports();
    if (main_window) KillTimer(main_window, timer_id::blink);
    blink = false;
    indicator_visible = false;
    if (support_indicator) {
        ShowWindow(support_indicator, SW_HIDE);
        InvalidateRect(support_indicator, nullptr, TRUE);
    }

    {
        std::lock_guard lock(registration_mutex);
        ticket.clear();
    }
    deferred_operator_list.reset();
    if (main_window) KillTimer(main_window, timer_id::deferred_list);
    apply_operator_list(qor::Json{{"operators", qor::Json(qor::Json::Elements{})}});

    set_window_text(ticket_label, L"요청 전");
    set_window_text(status_label, L"원격지원이 종료되었습니다. 상담원 목록을 다시 준비하고 있습니다.");
    if (end_support_button) EnableWindow(end_support_button, FALSE);
    if (reconnect_button) EnableWindow(reconnect_button, FALSE);
    refresh_status_texts();
    show_main_window();

    if (restart_accepted.load() || restart_in_progress.load() || ending_for_reboot.load()) {
        set_window_text(status_label, L"원격지원이 종료되었습니다. Windows 재부팅 진행 상태를 유지합니다.");
    } else if (reboot_in_progress()) {
        cancel_reboot(false, false);
    }
}
