// The one object of the customer's host process. wWinMain builds it on its
// stack, HostApp::run drives the window thread, and the destructor tears
// everything down in a fixed order and never returns while a worker runs.
//
// The members are grouped by the subsystem that gives them their behaviour;
// each group is a base below, in declaration order, so that construction and
// destruction follow that order and every member keeps its plain name
// (app.main_window, app.route, ...). The UI thread is the only writer of
// window handles and of everything the windows show; other members name
// their mutex, or are atomics read without a lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "direct/host_direct_state.h"
#include "files/host_file_state.h"
#include "foundation/json.h"
#include "host/command_line.h"
#include "host/host_screen_state.h"
#include "host/host_state.h"
#include "host/ui_event.h"
#include "reboot/host_reboot_state.h"
#include "selftest/host_selftest_state.h"
#include "uac/host_broker_state.h"
#include "ui/host_ui_state.h"

// Result of a join that keeps serving sent window messages.
struct PumpingJoinResult {
    // 0 joined, 1 not joinable, 2 called from a thread other than the owner,
    // 3 the caller is the thread to join, 4 a pumping join already runs on
    // this thread, 5 bad thread handle or wait failure, 6 the join or a
    // sent-message handler threw.
    std::int32_t kind = 0;
    std::uint32_t error = 0;
    std::uint32_t rounds = 0;  // message batches served, saturating
};

// Joins `thread` on its owner thread while serving messages that other
// threads send to that thread's windows, so a worker blocked in SendMessageW
// to the UI thread can finish. Posted messages stay queued.
PumpingJoinResult join_pumping_messages(std::jthread& thread, std::uint32_t owner_thread_id);

// Marks the calling thread as running a pumping join for its lifetime.
class PumpingJoinMarker {
public:
    PumpingJoinMarker() noexcept;
    ~PumpingJoinMarker();
    PumpingJoinMarker(const PumpingJoinMarker&) = delete;
    PumpingJoinMarker& operator=(const PumpingJoinMarker&) = delete;
    static bool active() noexcept;
};

// The 14 test selectors of HostApp::run, indexed by UiTestSelector.
struct UiTestSelectors {
    bool flags[ui_test_selector_count] = {};
    bool operator[](UiTestSelector s) const noexcept { return flags[static_cast<int>(s)]; }
    static UiTestSelectors only(std::optional<UiTestSelector> s) {
        UiTestSelectors out;
        if (s) out.flags[static_cast<int>(*s)] = true;
        return out;
    }
};

class HostApp : public HostReadinessState,
                public HostMainWindowState,
                public HostCoordinationState,
                public HostExit216FixtureState,
                public HostPromptState,
                public HostChatDirectState,
                public HostFileState,
                public HostRouteState,
                public HostDrawingState,
                public HostServerLinkState,
                public HostBrokerState,
                public HostScreenStateFirst,
                public HostLifeState,
                public HostScreenStateSecond,
                public HostSessionSerialState,
                public HostUdpState,
                public HostRegistrationState,
                public HostRebootState,
                public HostOperatorListState,
                public HostSelfTestState {
public:
    HostApp(qor::diagnostics::Recorder* recorder, const std::optional<qor::host::reboot::Grant>& resume_grant,
            Exit216Mapping* exit216_section);
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    using ShutdownFixture213 = ::ShutdownFixture213;
    // Thrown by HostApp::run in the second phase of the shutdown213 self-test;
    // wWinMain catches it.
    struct ShutdownFixture213Exception : std::exception {};

    // Joins a worker from any thread: nothing for a thread that is not
    // joinable or is the caller; on the UI thread during shut-down with the
    // sent messages served (throws std::system_error "Host worker shutdown
    // wait" when that fails); else a plain join.
    void join_worker(std::jthread& thread);

    // --- Window thread (the host window) ---
    std::uint32_t run(HINSTANCE instance, bool self_test, std::wstring_view snapshot_path,
                      const UiTestSelectors& selectors);
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void apply_operator_list(const qor::Json& list);
    void refresh_operator_cards();
    void refresh_status_texts();
    void show_support_indicator(bool on);
    void show_main_window();
    bool list_interaction_pending();
    void on_support_ended(const UiEvent& event);

    // --- Launcher hand-over and readiness ---
    void request_exit216_action(std::uint32_t reason);
    void mark_exit216_closing();
    void report_ui_ready();
    void poll_update_observation();
    void destroy_samepc214_window();

    // --- Worker-to-UI event hand-over ---
    void post_text_event(UiEventKind kind, std::wstring text, std::wstring detail, std::uint64_t generation);
    void post_json_event(UiEventKind kind, const qor::Json& payload, std::uint64_t generation, std::int32_t value);
    bool post_bound_event(UiEventKind kind, qor::Json payload, std::uint64_t direct_generation,
                          std::uint64_t generation, std::string bound_session, std::int32_t value);
    bool post_chat211_event(const qor::Json& payload, const SessionStamp& stamp);
    bool post_support_close211_event(const qor::Json& payload, const SessionStamp& stamp);
    bool is_close211_event_current(const UiEvent& event);
    bool is_close211_event_current_locked(const UiEvent& event);
    void on_ui_event(std::unique_ptr<UiEvent> event);
    // Posts an event to the main window; false (event freed) when it could
    // not be posted.
    bool post_event(std::unique_ptr<UiEvent> event);

    // --- Session binding and the current connection ---
    bool binding_current(const SessionStamp& stamp);
    std::optional<SessionSnapshot> session_snapshot();
    std::shared_ptr<qor::Connection> server_connection();
    void clear_support_binding();

    // --- Shut-down and session teardown ---
    void request_shutdown();
    void invalidate_udp_media();
    void stop_session_workers(bool invalidate_udp);
    void stop_udp_transport();
    void reset_control_state();
    void reset_session_transports();
    void stop_heartbeat();

    // --- Direct path ---
    void start_direct(const qor::Json& session_started, std::uint64_t generation);
    void retire_recovery_binding(std::uint64_t generation);
    bool on_direct_event(UiEvent& event);

    // --- Reboot and resume ---
    void on_reboot_event(const qor::Json& payload, std::uint64_t generation);
    bool reboot_in_progress();

    // --- Handlers of the control dispatcher's events ---
    void apply_support_end_decision(const qor::Json& payload, const SessionStamp& stamp);
    void handle_support_tools230(const qor::Json& payload, const SessionStamp& stamp);
    void handle_file_cancel_request(const qor::Json& message, bool current);

    // --- Self-tests ---
    std::uint32_t run_return218_ui_test(HINSTANCE instance);
    std::uint32_t run_clarity210_ui_test(HINSTANCE instance);
    std::uint32_t run_shutdown213_ui_test(HINSTANCE instance);
    std::uint32_t run_shutdown211_ui_test(HINSTANCE instance);
    std::uint32_t run_chat211_ui_test(HINSTANCE instance);
    std::uint32_t run_request212_ui_test(HINSTANCE instance);
    std::uint32_t run_direct_recovery223_ui_test(HINSTANCE instance);
    std::uint32_t run_reboot215_ui_test(HINSTANCE instance);
    std::uint32_t run_shutdown213_fixture(HINSTANCE instance, ShutdownFixture213* fixture);
    std::uint32_t run_exit216_child(HINSTANCE instance, std::wstring_view fixture_name, HANDLE ready_event,
                                    HANDLE stop_event);
    std::uint32_t samepc214_pair_test(HINSTANCE instance);

    // Joins that failed while HostApp was being destroyed: the destructor
    // must not throw, so it waits for such a worker with a plain join
    // instead and keeps the count and last error here.
    std::uint32_t failed_shutdown_joins = 0;
    std::uint32_t last_shutdown_join_error = 0;

private:
    void invalidate_status_band();
    bool handle_status_event(UiEvent& event);
    bool handle_registered_event(UiEvent& event);
    bool handle_session_started_event(UiEvent& event);
    bool handle_session_ended_event(UiEvent& event);
    bool handle_grades_event(UiEvent& event);
    bool handle_request_accepted_event(UiEvent& event);
    bool handle_request_ended_event(UiEvent& event);
    bool handle_reconnect_state_event(UiEvent& event);
    void join_during_destruction(std::jthread& thread) noexcept;
};

// Posts an event on behalf of a recovery binding to the binding's window.
bool post_recovery_event(const std::shared_ptr<RecoveryBinding223>& binding, UiEventKind kind, qor::Json payload,
                         std::uint64_t path_epoch);

// Sets the text of a window from a NUL-terminated copy.
void set_window_text(HWND window, std::wstring_view text);
