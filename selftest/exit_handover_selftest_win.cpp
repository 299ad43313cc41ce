// What the host tells a portable launcher through the hand-over section when
// support or the window ends: the customer's end and a title-bar close of a
// live session ask to be ended (state 1), an ending Windows session, a
// reboot request or resume mode only mark the host closing (state 2), and a
// refused answer, a stale event, the operator's close and a plain close tell
// the launcher nothing (state 0). The in-process test runs the cases against
// sections of its own; the child runs one named action against the section
// a harness handed it and lets its window really close.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string_view>

#include "host/exit_handover.h"
#include "host/exit_section.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

constexpr int kContinue = 7;
constexpr int kEnd = 6;

HostWindowThread::OverlayArea fixture_area(bool, int) { return {{0, 0, 1920, 1080}, 96}; }

// No state at all: a host that let go of its section has told the launcher
// nothing, which no expectation below accepts.
constexpr std::uint32_t kNoSection = 0xFFFFFFFF;

std::uint32_t section_state(HostApp& app) {
    Exit216Mapping* section = app.exit216_section;
    if (!section || !section->attached || !section->view) return kNoSection;
    return load_exit_state(section->view);
}

bool session_ended(HostApp& app) { return !app.session_live.load() && !operator_pending(app); }

void system_close(HostApp& app) { SendMessageW(app.main_window, WM_SYSCOMMAND, SC_CLOSE, 0); }

void windows_ends_session(HostApp& app, LPARAM how) {
    SendMessageW(app.main_window, WM_QUERYENDSESSION, 0, how);
    SendMessageW(app.main_window, WM_ENDSESSION, 0, how);
}

void end_through_prompt(HostApp& app, int answer) {
    app.task_dialog_hook = [answer](const TASKDIALOGCONFIG&, const HostWindowThread::OverlayArea&) { return answer; };
    app.confirm_end_support();
    app.task_dialog_hook = nullptr;
}

// A session ended by the network side: nothing bound, the serial moved on.
void end_from_network(HostApp& app, std::uint64_t generation) {
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
    }
    app.session_live = false;
    app.session_serial.fetch_add(1);
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::session_ended);
    event->generation = generation;
    event->session_serial = app.session_serial.load();
    app.on_ui_event(std::move(event));
}

// The operator's close returns the host to its operator list: the launcher
// is told nothing, no end of support is counted and the window stays.
bool returned_to_list(HostApp& app) {
    return section_state(app) == exit_state_open && session_ended(app) && app.exit216_close_count == 0 &&
           app.main_window && IsWindow(app.main_window) && !app.shutting_down.load();
}

bool closing_with(HostApp& app, std::uint32_t closes) {
    return section_state(app) == exit_state_closing && app.exit216_closing && app.exit216_close_count == closes;
}

bool untouched(HostApp& app) {
    return section_state(app) == exit_state_open && app.session_live.load() && app.exit216_close_count == 0;
}

bool asked_to_end_once(HostApp& app) {
    return section_state(app) == exit_state_end_requested && session_ended(app) && app.exit216_close_count == 1;
}

// One case on registration `g` with its fixture session live: 0 or the code
// of the check that failed.
using Exit216Case = std::uint32_t (*)(HostApp& app, std::uint64_t g);

const Exit216Case kCases[] = {
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        app.exit216_test = false;
        app.request_exit216_action(1);
        app.exit216_test = true;
        return section_state(app) == exit_state_open ? 0 : 3004;
    },
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        end_through_prompt(app, kContinue);
        return untouched(app) ? 0 : 3005;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        auto stale = make_exit216_close_event(g);
        stale->session_serial += 1;
        app.on_ui_event(std::move(stale));
        return untouched(app) ? 0 : 3006;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        app.on_ui_event(make_exit216_close_event(g));
        return returned_to_list(app) ? 0 : 3007;
    },
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        EndPromptSnapshot snapshot = app.end_prompt_snapshot();
        if (!snapshot.valid) return 3008;
        snapshot.session_serial += 1;
        app.end_support(&snapshot);
        return untouched(app) ? 0 : 3009;
    },
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        end_through_prompt(app, kEnd);
        return asked_to_end_once(app) ? 0 : 3010;
    },
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        system_close(app);
        return asked_to_end_once(app) ? 0 : 3011;
    },
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        windows_ends_session(app, ENDSESSION_LOGOFF);
        system_close(app);
        return closing_with(app, 1) ? 0 : 3012;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        post_reboot_requested_fixture(app, g);
        system_close(app);
        return closing_with(app, 1) ? 0 : 3013;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        end_from_network(app, g);
        return section_state(app) == exit_state_open && app.exit216_close_count == 0 ? 0 : 3014;
    },
    [](HostApp& app, std::uint64_t) -> std::uint32_t {
        app.resume_mode = true;
        app.request_exit216_action(1);
        app.resume_mode = false;
        return section_state(app) == exit_state_closing ? 0 : 3015;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        app.on_ui_event(make_exit216_close_event(g));
        if (!returned_to_list(app)) return 3025;
        windows_ends_session(app, ENDSESSION_CLOSEAPP);
        return closing_with(app, 0) ? 0 : 3026;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        app.on_ui_event(make_exit216_close_event(g));
        if (!returned_to_list(app)) return 3027;
        // The close ended the registration; the reboot request comes on
        // the next one.
        const std::uint64_t next = accept_registration_for_test(app);
        if (next == 0) return 3027;
        app.connection_generation = next;
        post_reboot_requested_fixture(app, next);
        return closing_with(app, 0) ? 0 : 3028;
    },
    [](HostApp& app, std::uint64_t g) -> std::uint32_t {
        post_reboot_requested_fixture(app, g + 1);
        system_close(app);
        return section_state(app) == exit_state_end_requested && !app.exit216_closing ? 0 : 3029;
    },
};

// The cases that hand the operator's close of the live session to the host.
constexpr std::size_t kOperatorCloseCases[] = {3, 11, 12};

bool host_quiet(HostApp& app) {
    return app.main_window && IsWindow(app.main_window) && !app.server_connection() && !app.network_thread.joinable() &&
           !screen_worker_running(app);
}

bool ends_with(std::wstring_view text, std::wstring_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::uint32_t exit216_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.exit216_test || app.exit216_child || IsWindowVisible(app.main_window) ||
        app.server_connection() || app.network_thread.joinable() || screen_worker_running(app) || app.file_transfer ||
        app.resume_mode.load()) {
        return 3000;
    }
    Exit216Mapping* const adopted = app.exit216_section;
    HookScope hooks(app.task_dialog_hook, app.overlay_area_hook);
    ScopeExit clean_up([&app, adopted] {
        app.exit216_section = adopted;
        app.exit216_close_counting = false;
        app.resume_mode = false;
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
        }
        app.session_live = false;
        app.end_prompt_open = false;
    });
    app.exit216_close_counting = true;
    app.overlay_area_hook = fixture_area;

    // One registration for all cases. The operator's close ends its
    // registration, so only after those cases does the next one get a new
    // registration; any other case that ended it leaves the next case unable
    // to bind its session.
    std::uint64_t generation = accept_registration_for_test(app);
    if (generation == 0) return 3001;
    bool registration_ended = false;
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        if (registration_ended) {
            generation = accept_registration_for_test(app);
            if (generation == 0) return 3001;
        }
        const Exit216Case run_case = kCases[i];
        Exit216Mapping section;
        if (!section.create()) return 3002;
        app.exit216_section = &section;
        app.exit216_closing = false;
        app.exit216_close_count = 0;
        app.resume_mode = false;
        app.task_dialog_hook = nullptr;
        if (!bind_exit216_fixture_session(app, generation)) return 3003;
        if (const std::uint32_t failed = run_case(app, generation)) return failed;
        app.exit216_section = adopted;
        if (!host_quiet(app)) return 3016;
        registration_ended = std::find(std::begin(kOperatorCloseCases), std::end(kOperatorCloseCases), i) !=
                             std::end(kOperatorCloseCases);
    }

    Exit216Mapping final_section;
    if (!final_section.create()) return 3017;
    app.exit216_section = &final_section;
    app.exit216_closing = false;
    app.exit216_close_counting = false;
    const HWND window = app.main_window;
    SendMessageW(window, WM_CLOSE, 0, 0);
    if (app.exit216_section != &final_section || section_state(app) != exit_state_open || IsWindow(window) ||
        !app.shutting_down.load()) {
        return 3018;
    }
    return 0;
}

std::uint32_t exit216_child_action(HostApp& app) {
    if (!app.self_test || !app.exit216_test || !app.exit216_child || !app.exit216_section ||
        !app.exit216_section->attached || !app.exit216_ready_event || !app.exit216_stop_event ||
        IsWindowVisible(app.main_window) || app.server_connection() || app.network_thread.joinable() ||
        screen_worker_running(app) || app.file_transfer) {
        return 3020;
    }
    const std::uint64_t generation = accept_registration_for_test(app);
    if (generation == 0 || !bind_exit216_fixture_session(app, generation)) return 3021;
    std::uint32_t expected = exit_state_open;
    {
        HookScope hooks(app.task_dialog_hook, app.overlay_area_hook);
        app.overlay_area_hook = fixture_area;
        const std::wstring_view fixture = app.exit216_fixture_name;
        const HWND window = app.main_window;
        if (fixture.starts_with(L"operator-")) {
            // The operator's close returns the host to its list; the
            // fixture then closes the window itself.
            app.on_ui_event(make_exit216_close_event(generation));
            if (IsWindow(window)) SendMessageW(window, WM_CLOSE, 0, 0);
        } else if (fixture.starts_with(L"customer-")) {
            end_through_prompt(app, kEnd);
            expected = exit_state_end_requested;
        } else if (fixture.starts_with(L"local-")) {
            system_close(app);
            expected = exit_state_end_requested;
        } else if (fixture == L"query-inhibit") {
            windows_ends_session(app, ENDSESSION_LOGOFF);
            system_close(app);
            expected = exit_state_closing;
        } else if (fixture == L"reboot-inhibit") {
            post_reboot_requested_fixture(app, generation);
            system_close(app);
            expected = exit_state_closing;
        } else if (fixture == L"unarmed-block") {
            SendMessageW(window, WM_CLOSE, 0, 0);
        } else {
            return 3022;
        }
        if (IsWindow(window) || !app.shutting_down.load() || !session_ended(app) || section_state(app) != expected) {
            return 3023;
        }
        app.exit216_hold = ends_with(fixture, L"-block") || expected != exit_state_end_requested;
    }
    if (!SetEvent(app.exit216_ready_event)) return 3024;
    return 0;
}

}  // namespace selftest
