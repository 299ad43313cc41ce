#include "host/exit_handover.h"
#include "host/exit_section.h"
#include "host/host_app.h"
#include "host/observation_client.h"
#include "update/restart_environment.h"

namespace {

constexpr UINT_PTR kObservationTimer = 23101;

bool is_window_handle(HWND window) { return window && IsWindow(window); }

}  // namespace

void HostApp::request_exit216_action(std::uint32_t reason) {
    if (!exit216_section || !exit216_section->attached || !exit216_section->view) return;
    if (self_test && !exit216_test) return;
    if (exit216_closing || resume_mode.load() || reboot_armed.load() || restart_accepted.load() ||
        restart_in_progress.load() || ending_for_reboot.load()) {
        mark_exit216_closing();
        return;
    }
    request_exit_section_end(exit216_section->view, reason);
}

void HostApp::mark_exit216_closing() {
    exit216_closing = true;
    if (exit216_section && exit216_section->attached && exit216_section->view) {
        mark_exit_section_closing(exit216_section->view);
    }
}

void HostApp::report_ui_ready() {
    if (self_test && !updater220_test) return;
    bool complete = ui_fonts.main && ui_fonts.bold && is_window_handle(status_label) &&
                    is_window_handle(end_support_button) && is_window_handle(copy_button) &&
                    is_window_handle(search_box);
    for (HWND card : card_windows) complete = complete && is_window_handle(card);
    if (ui_ready_reported || !loop_started || !complete || shutting_down.load() || !main_window ||
        !IsWindowVisible(main_window)) {
        return;
    }
    DWORD owner_process = 0;
    if (GetWindowThreadProcessId(main_window, &owner_process) != GetCurrentThreadId() ||
        owner_process != GetCurrentProcessId()) {
        return;
    }
    // Set before the call: the report is made once per run even if it fails.
    ui_ready_reported = true;
    if (ui_ready_callback) {
        ui_ready_callback();
    } else {
        vlupdate::native220::confirm_ready("host", "2.3.9", 50);
    }
}

void HostApp::poll_update_observation() {
    if (!observation_client) return;
    observation_client->poll();
    if (observation_client->reader.change_count != observed_status_count) {
        observed_status_count = observation_client->reader.change_count;
        {
            std::lock_guard lock(observed_status_mutex);
            if (observation_client->reader.has_status) {
                observed_status = observation_client->reader.last_status;
            } else {
                observed_status.reset();
            }
        }
        update_status_changed = true;
    }
    if (main_window && observation_client->is_done()) KillTimer(main_window, kObservationTimer);
}
