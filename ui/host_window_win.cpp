// The host's window thread: HostApp::run with its start-up order, message
// loop and ordered teardown, and the main window's procedure with its
// commands, timers and close sequences.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <stdexcept>

#include "foundation/connection.h"
#include "foundation/diagnostics_dialog_win.h"
#include "foundation/diagnostics_recorder.h"
#include "foundation/utilities.h"
#include "host/host_app.h"
#include "host/observation_client.h"
#include "reboot/reboot_services.h"
#include "selftest/window_self_tests.h"
#include "ui/host_window.h"
#include "ui/host_window_search.h"
#include "ui/main_window_model.h"
#include "ui/operator_list_win.h"
#include "ui/window_failure.h"

namespace {

constexpr DWORD kMainWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr UINT kRebootExpiryIntervalMs = 500;
constexpr UINT kObservationIntervalMs = 250;
// The Windows error a failed window creation reports when GetLastError has
// none: ERROR_INVALID_WINDOW_HANDLE.
constexpr std::uint32_t kWindowCreationFallbackError = 1400;

std::wstring main_window_title() { return std::wstring(L"벨노르 원격지원 v") + host_version_text; }

// The work area of the monitor the customer is looking at.
bool foreground_work_area(RECT& work) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (HMONITOR monitor = MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY);
        monitor && GetMonitorInfoW(monitor, &info)) {
        work = info.rcWork;
        return true;
    }
    return SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) != FALSE;
}

bool register_window_class(HINSTANCE instance, const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = name;
    // A class left from an earlier run in this process is the same class.
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

POINT centred(const RECT& work, const WindowFit& fit) {
    return POINT{work.left + (work.right - work.left - fit.width) / 2, work.top + (work.bottom - work.top - fit.height) / 2};
}

// The apartment of the window thread, left when run returns.
class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() { leave(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    void leave() {
        if (initialised_) CoUninitialize();
        initialised_ = false;
    }

private:
    bool initialised_;
};

}  // namespace

HostApp& HostWindowThread::host() { return static_cast<HostApp&>(*this); }

// --- Start-up and teardown ---

std::uint32_t HostApp::run(HINSTANCE instance, bool self_test_mode, std::wstring_view snapshot_path,
                           const UiTestSelectors& selectors) {
    if (resume_mode.load()) {
        std::lock_guard lock(reboot_mutex);
        if (reservation.state != qor::host::reboot::ReservationState::committed) return 5;
    }
    self_test = self_test_mode;
    qor::enable_dpi_awareness();
    qor::NetworkRuntime network;
    ComApartment apartment;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    private_fonts_loaded = load_private_fonts();

    if (const std::optional<std::uint32_t> refused = create_host_windows(instance)) return *refused;

    if (!self_test) {
        bring_host_window_forward(main_window, false, false);
        UpdateWindow(main_window);
        reboot_resume_supported = !resume_mode.load() && qor::host::reboot::resume_supported();
        if (resume_mode.load() && IsWindowVisible(main_window)) qor::host::reboot::notify_window_visible();
        SetTimer(main_window, timer_id::reboot_expiry, kRebootExpiryIntervalMs, nullptr);
    }

    if (self_test) {
        SelfTestModes modes;
        modes.direct_recovery223 = direct_recovery223_test;
        modes.updater220 = updater220_test;
        modes.cleanup219 = cleanup219_test;
        modes.return218 = return218_test;
        modes.exit216 = exit216_test;
        modes.exit216_child = exit216_child;
        modes.reboot215 = reboot215_test;
        modes.samepc214_pipe = samepc214_channel != nullptr;
        modes.shutdown213_fixture = shutdown_fixture213 != nullptr;
        modes.request212 = request212_test;
        modes.chat211 = chat211_test;
        modes.shutdown213 = shutdown213_test;
        modes.shutdown211 = shutdown211_test;
        modes.clarity210 = clarity210_test;
        RunFlags flags{};
        for (int i = 0; i < ui_test_selector_count; ++i) flags[static_cast<std::size_t>(i)] = selectors.flags[i];
        bool keep_open = false;
        const SelfTestRunner runner = choose_self_test(modes, flags);
        switch (runner) {
        case SelfTestRunner::samepc214_pair:
            test_result = samepc214_pair_test(instance);
            keep_open = test_result == 0;
            break;
        case SelfTestRunner::shutdown213_fixture:
            shutdown_fixture213->main_window = main_window;
            shutdown_fixture213->support_indicator = support_indicator;
            throw ShutdownFixture213Exception();
        default: test_result = run_window_self_test(*this, runner, snapshot_path); break;
        }
        if (!keep_open && main_window) DestroyWindow(main_window);
    } else {
        start_network_worker();
        loop_started = true;
        PostMessageW(main_window, WM_HOST_UI_READY, 0, 0);
    }

    MSG message{};
    int loop_result = 0;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            loop_result = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            // A broken loop is no normal end: the exit code says so.
            loop_result = 1;
            break;
        }
        if (chat.pre_translate(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    if (self_test && exit216_test && exit216_child && exit216_hold && test_result == 0) {
        if (!exit216_stop_event || WaitForSingleObject(exit216_stop_event, INFINITE) != WAIT_OBJECT_0) test_result = 6;
    }
    tear_down_host_windows();
    apartment.leave();
    return self_test ? test_result : static_cast<std::uint32_t>(loop_result);
}

std::optional<std::uint32_t> HostWindowThread::create_host_windows(HINSTANCE instance) {
    HostApp& app = host();
    const int start_dpi = system_dpi();
    RECT work{};
    if (!foreground_work_area(work)) return 13;

    const wchar_t* main_class = app.updater220_test ? main_window_fixture_class : main_window_class;
    register_window_class(instance, main_class, &main_window_proc);

    WindowFit fit = main_window_size(work, start_dpi);
    app.dpi = static_cast<std::uint32_t>(fit.dpi);
    POINT at = centred(work, fit);
    app.main_window = CreateWindowExW(0, main_class, main_window_title().c_str(), kMainWindowStyle, at.x, at.y,
                                      fit.width, fit.height, nullptr, nullptr, instance, &app);
    if (!app.main_window) {
        const DWORD error = GetLastError();
        if (app.resume_mode.load()) {
            return qor::host::reboot::show_resume_failure("resume_window_failed",
                                                          error != 0 ? error : kWindowCreationFallbackError, nullptr,
                                                          nullptr);
        }
        return 1;
    }

    // The window may sit on a monitor of another DPI than the system's.
    fit = main_window_size(work, window_dpi(app.main_window));
    app.dpi = static_cast<std::uint32_t>(fit.dpi);
    at = centred(work, fit);
    SetWindowPos(app.main_window, nullptr, at.x, at.y, fit.width, fit.height, SWP_NOZORDER | SWP_NOACTIVATE);

    app.ui_fonts.main = create_ui_font(10, FW_NORMAL);
    app.ui_fonts.bold = create_ui_font(18, FW_BOLD);
    app.ui_fonts.button = create_ui_font(10, FW_SEMIBOLD);
    app.ui_fonts.large = create_ui_font(15, FW_BOLD);
    app.ui_fonts.small_text = create_ui_font(9, FW_NORMAL);
    app.card_font = app.ui_fonts.main.get();
    app.card_bold_font = app.ui_fonts.large.get();
    app.small_font = app.ui_fonts.small_text.get();
    DragAcceptFiles(app.main_window, TRUE);
    create_main_controls(instance);

    register_window_class(instance, indicator_window_class, &support_indicator_proc);
    app.support_indicator = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, indicator_window_class,
                                            L"벨노르 원격지원 중", WS_POPUP | WS_BORDER, 0, 0, 1, 1, nullptr, nullptr,
                                            instance, &app);
    if (!app.support_indicator) throw std::runtime_error("원격지원 표시창을 만들지 못했습니다.");
    indicator_end_button = CreateWindowExW(0, L"BUTTON", L"지원 종료", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1,
                                           app.support_indicator,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(command_id::indicator_end)),
                                           instance, nullptr);
    place_support_indicator(true);

    // The operator must never see the bar in the shared picture.
    exclude_from_capture(app.support_indicator);

    if (app.observation_client && !app.self_test) {
        app.poll_update_observation();
        if (!app.observation_client->is_done()) {
            SetTimer(app.main_window, timer_id::observation, kObservationIntervalMs, nullptr);
        }
    }
    set_window_icons(app.main_window);
    return std::nullopt;
}

void HostWindowThread::tear_down_host_windows() {
    HostApp& app = host();
    app.request_shutdown();
    app.chat.close();
    app.reset_session_transports();
    app.session_live = false;
    app.clear_support_binding();
    app.workers_stop = true;
    app.worker_signal.stop();
    app.grades_thread.request_stop();
    app.join_worker(app.grades_thread);
    app.join_worker(app.network_thread);
    app.stop_session_workers(true);
    app.reset_control_state();
    app.stop_udp_transport();
    app.release_remote_keys();
    app.destroy_samepc214_window();

    // Events still queued belong to nobody else now.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) {
        delete reinterpret_cast<UiEvent*>(message.lParam);
    }

    if (app.support_indicator && IsWindow(app.support_indicator)) DestroyWindow(app.support_indicator);
    app.support_indicator = nullptr;
    indicator_end_button = nullptr;
    if (app.main_window && !IsWindow(app.main_window)) app.main_window = nullptr;

    app.card_font = nullptr;
    app.card_bold_font = nullptr;
    app.small_font = nullptr;
    app.ui_fonts = HostUiFonts{};
    app.indicator_font.reset();
    app.background_brush.reset();
    app.white_brush.reset();
    app.status_brush.reset();
}

// --- The main window's procedure ---

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return HostApp::window_proc(window, message, wparam, lparam);
}

LRESULT CALLBACK HostApp::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* app = reinterpret_cast<HostApp*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!app) {
        // Nobody owns an event that arrives here: free it rather than leak.
        if (message == WM_HOST_UI_EVENT) delete reinterpret_cast<UiEvent*>(lparam);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    try {
        return app->handle_window_message(window, message, wparam, lparam);
    } catch (...) {
        // The main window's destroy ends the message loop whatever failed in it.
        if (message == WM_DESTROY && window == app->main_window) PostQuitMessage(0);
        report_window_failure(app->recorder, app->status_label);
        return 0;
    }
}

namespace {

void on_destroy(HostApp& app, HWND window) {
    app.request_shutdown();
    app.chat.close();
    if (app.end_prompt_window) SendMessageW(app.end_prompt_window, WM_CLOSE, 0, 0);
    app.reset_session_transports();
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        app.session_live = false;
    }
    app.workers_stop = true;
    app.worker_signal.stop();
    app.grades_thread.request_stop();
    for (UINT_PTR timer : {timer_id::card_pulse, timer_id::observation}) KillTimer(window, timer);
    if (app.observation_client) app.observation_client->finish();
    for (UINT_PTR timer : {timer_id::blink, timer_id::deferred_list, timer_id::transport, timer_id::reboot_expiry}) {
        KillTimer(window, timer);
    }
    if (app.support_indicator) ShowWindow(app.support_indicator, SW_HIDE);
    if (window == app.main_window) PostQuitMessage(0);
}

void on_close(HostApp& app, HWND window) {
    app.request_shutdown();
    app.chat.close();
    // A reservation does not outlive the customer closing the host, unless
    // Windows is ending the session for the very restart it asked for.
    if (!app.self_test && !app.ending_for_reboot.load()) app.cancel_reboot(false, true);
    DestroyWindow(window);
}

void on_system_close(HostApp& app) {
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        app.session_serial.fetch_add(1);
        app.session_live = false;
    }
    app.retire_recovery_binding(0);
    app.request_exit216_action(3);
    app.release_remote_keys();
}

void on_query_end_session(HostApp& app, LPARAM lparam) {
    app.mark_exit216_closing();
    const bool restarting = app.restart_accepted.load() || app.restart_in_progress.load();
    app.ending_for_reboot = restarting && (lparam & ENDSESSION_LOGOFF) == 0 && app.reboot_in_progress();
}

void on_end_session(HostApp& app, HWND window, WPARAM ending) {
    app.mark_exit216_closing();
    if (ending) {
        if (!app.ending_for_reboot.load() && !app.self_test) app.cancel_reboot(false, true);
        app.request_shutdown();
        DestroyWindow(window);
        return;
    }
    // Windows cancelled its end: a restart that had begun did not happen.
    if (app.ending_for_reboot.load() && (app.restart_accepted.load() || app.restart_in_progress.load())) {
        app.ending_for_reboot = false;
        if (app.restart_in_progress.load()) app.restart_refused = true;
        app.restart_accepted = false;
        if (app.commit_seen && !app.self_test) app.cancel_reboot(true, true);
        return;
    }
    app.ending_for_reboot = false;
}

void on_file_button(HostApp& app) {
    constexpr std::wstring_view kChoosingText = L"고객이 파일 수신 또는 보낼 파일을 확인하고 있습니다.";
    if (app.local_confirmation.load() || !app.file_transfer || !app.file_transfer->can_transfer()) return;
    if (app.file_transfer->sending()) {
        app.file_transfer->show_window(app.main_window);
        return;
    }
    // The operator's input waits while the customer picks a file.
    app.set_local_confirmation(true, kChoosingText);
    try {
        app.file_transfer->pick_file(app.main_window);
    } catch (...) {
        app.file_transfer->cancel_all(false);
    }
    app.set_local_confirmation(false, kChoosingText);
}

void on_transport_tick(HostApp& app) {
    if (app.file_relay_overflow && app.file_relay_overflow->exchange(false) && app.file_transfer) {
        app.file_transfer->cancel_all(false);
    }
    if (app.file_transfer) {
        try {
            app.file_transfer->pump();
        } catch (...) {
            app.file_transfer->cancel_all(false);
        }
        app.publish_file_status227();
        if (app.file_transfer_button) {
            EnableWindow(app.file_transfer_button, app.file_transfer->can_transfer() ? TRUE : FALSE);
        }
    }
    app.tick_recovery();
    if (!app.session_live.load() && (app.current_peer() || app.current_recovery())) app.reset_session_transports();
    if (app.route.load() == qor::direct::Path::closed && (!app.file_transfer || !app.file_transfer->busy())) {
        KillTimer(app.main_window, timer_id::transport);
    }
}

void on_timer(HostApp& app, HWND window, UINT_PTR id) {
    switch (id) {
    case timer_id::blink:
        if (app.session_live.load()) {
            app.blink = !app.blink;
            InvalidateRect(window, nullptr, FALSE);
            if (app.support_indicator) InvalidateRect(app.support_indicator, nullptr, FALSE);
        }
        break;
    case timer_id::deferred_list: app.operator_panel().on_deferred_list_timer(); break;
    case timer_id::transport: on_transport_tick(app); break;
    case timer_id::reboot_expiry: app.check_reboot_expiry(); break;
    case timer_id::observation: app.poll_update_observation(); break;
    case timer_id::card_pulse: app.operator_panel().pulse_cards(); break;
    case timer_id::report:
        if (app.recorder) refresh_report_button(window, app.report_button, *app.recorder);
        break;
    default: break;
    }
}

void on_command(HostApp& app, int id, int notification) {
    OperatorPanel& panel = app.operator_panel();
    switch (main_command_gate(id, notification, app.end_prompt_open, panel.request_gate.armed())) {
    case CommandGate::ignore: return;
    case CommandGate::count_list_change: ++app.operator_list_version; return;
    case CommandGate::run: break;
    }
    const bool clicked = notification == BN_CLICKED;
    switch (id) {
    case command_id::copy: app.copy_pc_number(); return;
    case command_id::end_support:
        if (clicked) app.confirm_end_support();
        return;
    case command_id::reconnect: app.connection_gate.request_early_reconnect(); return;
    case command_id::error_report: app.show_status_menu(); return;
    case command_id::admin_setup: app.launch_setup(); return;
    case command_id::refresh: panel.request_operator_list(); return;
    case command_id::cancel_request:
        if (app.reboot_in_progress()) {
            app.cancel_reboot(true, true);
            return;
        }
        app.cancel_support();
        return;
    case command_id::search:
        if (notification == EN_CHANGE) panel.on_search_changed();
        return;
    case command_id::previous_page:
    case command_id::next_page:
        if (clicked) panel.step_operator_page(id == command_id::next_page);
        return;
    case command_id::file_transfer: on_file_button(app); return;
    case command_id::chat:
        if (app.session_live.load() && !app.shutting_down.load() && app.chat.ready()) app.chat.show(app.main_window, true);
        return;
    default: break;
    }
    if (id >= command_id::first_card && id < command_id::first_card + command_id::card_count && clicked) {
        panel.on_operator_click(id - command_id::first_card);
    }
}

LRESULT static_colour(HostApp& app, HDC dc, HWND control) {
    MainControl role = MainControl::consent;  // any other static
    if (control == app.intro_label) role = MainControl::intro;
    else if (control == app.tls_note_caption) role = MainControl::security_badge;
    else if (control == app.pc_number_caption) role = MainControl::pc_caption;
    else if (control == app.ticket_caption) role = MainControl::ticket_caption;
    else if (control == app.pc_number_label) role = MainControl::pc_value;
    else if (control == app.ticket_label) role = MainControl::ticket_value;
    else if (control == app.status_label) role = MainControl::status_line;
    const StaticColours c = static_colours(role, app.remote_input_failed.load(), app.session_live.load());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(c.text.r, c.text.g, c.text.b));
    HBRUSH brush = c.brush == StaticBrush::white    ? app.white_brush.get()
                   : c.brush == StaticBrush::status ? app.status_brush.get()
                                                    : app.background_brush.get();
    return reinterpret_cast<LRESULT>(brush ? brush : GetStockObject(WHITE_BRUSH));
}

}  // namespace

LRESULT HostApp::handle_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_DROPFILES: on_drop_files(reinterpret_cast<HDROP>(wparam)); return 0;
    case WM_HOST_UI_READY: report_ui_ready(); return 0;
    default: break;
    }
    if (shutting_down.load()) {
        if (message == WM_COMMAND || message == WM_TIMER) return 0;
        if (message == WM_HOST_UI_EVENT) {
            delete reinterpret_cast<UiEvent*>(lparam);
            return 0;
        }
    }
    switch (message) {
    case WM_DESTROY: on_destroy(*this, window); return 0;
    case WM_PAINT: paint_main_window(nullptr); return 0;
    case WM_PRINTCLIENT: paint_main_window(reinterpret_cast<HDC>(wparam)); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE: on_close(*this, window); return 0;
    case WM_QUERYENDSESSION: on_query_end_session(*this, lparam); return TRUE;
    case WM_ENDSESSION: on_end_session(*this, window, wparam); return 0;
    case WM_SETTINGCHANGE:
        if (wparam == SPI_SETWORKAREA && session_live.load() && !shutting_down.load()) place_support_indicator(true);
        break;
    case WM_DISPLAYCHANGE:
        if (session_live.load() && !shutting_down.load()) place_support_indicator(true);
        break;
    case WM_HOST_RELAYOUT:
        if (session_live.load() && !shutting_down.load()) place_support_indicator(true);
        return 0;
    case WM_DRAWITEM:
        if (draw_item(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam))) return TRUE;
        break;
    case WM_CTLCOLORSTATIC: return static_colour(*this, reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_CLOSE && !shutting_down.load()) {
            on_system_close(*this);
            if (self_test && exit216_test && exit216_close_counting) {
                ++exit216_close_count;
                return 0;
            }
        }
        break;
    case WM_COMMAND: on_command(*this, LOWORD(wparam), HIWORD(wparam)); return 0;
    case WM_TIMER: on_timer(*this, window, wparam); return 0;
    case WM_HOST_UI_EVENT: on_ui_event(std::unique_ptr<UiEvent>(reinterpret_cast<UiEvent*>(lparam))); return 0;
    default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// --- The operator picker, which HostApp owns ---

OperatorPanel& HostWindowThread::operator_panel() {
    HostApp& app = host();
    if (!app.operator_panel_owner) app.operator_panel_owner = std::make_unique<OperatorPanel>(app);
    return *app.operator_panel_owner;
}

void HostApp::apply_operator_list(const qor::Json& list) { operator_panel().apply_operator_list(list); }
void HostApp::refresh_operator_cards() { operator_panel().refresh_operator_cards(); }
void HostApp::refresh_status_texts() { operator_panel().refresh_status_texts(); }
bool HostApp::list_interaction_pending() { return operator_panel().list_interaction_pending(); }

void HostApp::show_main_window() {
    if (!main_window || shutting_down.load()) return;
    if (!self_test) {
        bring_host_window_forward(main_window, false, false);
        UpdateWindow(main_window);
        return;
    }
    if (return218_test && repaint_hook) repaint_hook(main_window);
}
