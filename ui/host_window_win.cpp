// The host window thread in its first form: a plain main window of class
// "vlnNativeHost" with the controls that the readiness report checks, the
// window messages the host core relies on, and the message loop with its
// ordered exit. The operator list, cards, prompts and the support indicator
// are not part of this build yet.
#include <memory>

#include "host/host_app.h"
#include "host/observation_client.h"

namespace {

constexpr wchar_t kMainWindowClass[] = L"vlnNativeHost";
constexpr UINT_PTR kObservationTimer = 23101;
constexpr UINT_PTR kObservationIntervalMs = 250;
constexpr UINT_PTR kIndicatorBlinkTimer = 31;

HWND make_child(HWND parent, const wchar_t* window_class, const wchar_t* text, DWORD style, int x, int y, int w,
                int h, int id, HINSTANCE instance) {
    return CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
}

HFONT make_font(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, HANGUL_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"NanumSquare");
}

}  // namespace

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
        return 0;
    }
}

LRESULT HostApp::handle_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_HOST_UI_EVENT:
        on_ui_event(std::unique_ptr<UiEvent>(reinterpret_cast<UiEvent*>(lparam)));
        return 0;
    case WM_HOST_UI_READY:
        report_ui_ready();
        return 0;
    case WM_TIMER:
        if (wparam == kObservationTimer) poll_update_observation();
        return 0;
    case WM_QUERYENDSESSION:
        mark_exit216_closing();
        return TRUE;
    case WM_ENDSESSION:
        mark_exit216_closing();
        request_shutdown();
        return 0;
    case WM_SYSCOMMAND:
        if ((wparam & 0xFFF0) == SC_CLOSE && !shutting_down.load()) {
            {
                std::lock_guard lock(binding_mutex);
                binding.clear();
                session_serial.fetch_add(1);
                session_live = false;
            }
            retire_recovery_binding(0);
            request_exit216_action(3);
        }
        break;
    case WM_CLOSE:
        request_shutdown();
        KillTimer(window, kObservationTimer);
        if (observation_client) observation_client->finish();
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        request_shutdown();
        if (window == main_window) PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::uint32_t HostApp::run(HINSTANCE instance, bool self_test_mode, std::wstring_view, const UiTestSelectors&) {
    self_test = self_test_mode;
    if (self_test) {
        if (samepc214_channel) return samepc214_pair_test(instance);
        test_result = ERROR_NOT_SUPPORTED;
        return test_result;
    }

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &HostApp::window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kMainWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 1;

    ui_fonts.main = make_font(-15, FW_NORMAL);
    ui_fonts.bold = make_font(-15, FW_BOLD);
    main_window = CreateWindowExW(0, kMainWindowClass, L"벨노르 원격지원", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 920, 660, nullptr, nullptr, instance, this);
    if (!main_window) return 1;

    pc_number_label = make_child(main_window, L"STATIC", L"", 0, 40, 60, 300, 24, 201, instance);
    ticket_label = make_child(main_window, L"STATIC", L"요청 전", 0, 40, 90, 300, 24, 202, instance);
    status_label = make_child(main_window, L"STATIC", L"서버에 연결하는 중입니다.", 0, 40, 580, 840, 24, 203, instance);
    copy_button = make_child(main_window, L"BUTTON", L"복사", BS_PUSHBUTTON, 360, 60, 80, 26, 104, instance);
    end_support_button = make_child(main_window, L"BUTTON", L"지원 종료", BS_PUSHBUTTON | WS_DISABLED, 760, 20, 120, 30,
                                    105, instance);
    search_box = make_child(main_window, L"EDIT", L"", WS_BORDER | ES_AUTOHSCROLL, 40, 130, 300, 26, 106, instance);
    for (int i = 0; i < 10; ++i) {
        card_windows[static_cast<std::size_t>(i)] =
            make_child(main_window, L"STATIC", L"", SS_NOTIFY, 40 + (i % 5) * 168, 180 + (i / 5) * 190, 160, 180,
                       300 + i, instance);
    }
    for (HWND child : {pc_number_label, ticket_label, status_label, copy_button, end_support_button, search_box}) {
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(ui_fonts.main), FALSE);
    }

    if (observation_client) {
        poll_update_observation();
        if (!observation_client->is_done()) SetTimer(main_window, kObservationTimer, kObservationIntervalMs, nullptr);
    }
    ShowWindow(main_window, SW_SHOWNORMAL);
    UpdateWindow(main_window);

    loop_started = true;
    PostMessageW(main_window, WM_HOST_UI_READY, 0, 0);
    MSG message{};
    int loop_result = 0;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            loop_result = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            loop_result = 1;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    request_shutdown();
    chat.detach();
    reset_session_transports();
    session_live = false;
    workers_stop = true;
    join_worker(grades_thread);
    join_worker(network_thread);
    join_worker(screen_thread);
    stop_session_workers(true);
    reset_control_state();
    stop_udp_transport();
    destroy_samepc214_window();
    // Events still queued belong to nobody else now.
    while (PeekMessageW(&message, nullptr, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) {
        delete reinterpret_cast<UiEvent*>(message.lParam);
    }
    main_window = nullptr;
    for (HFONT* font : {&ui_fonts.main, &ui_fonts.bold}) {
        if (*font) DeleteObject(*font);
        *font = nullptr;
    }
    return static_cast<std::uint32_t>(loop_result);
}

void HostApp::apply_operator_list(const qor::Json&) {}
void HostApp::refresh_operator_cards() {}
void HostApp::refresh_status_texts() {}

void HostApp::show_support_indicator(bool on) {
    if (!on && main_window) KillTimer(main_window, kIndicatorBlinkTimer);
    indicator_visible = false;
}

void HostApp::show_main_window() {
    if (!main_window || shutting_down.load() || self_test) return;
    ShowWindow(main_window, IsIconic(main_window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(main_window);
    UpdateWindow(main_window);
}

bool HostApp::list_interaction_pending() { return false; }

// The operator's close of support arrives through the control dispatcher,
// which this build does not run; nothing is ended for it.
void HostApp::on_support_ended(const UiEvent&) {}
