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
#include "foundation/worker_thread.h"
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "direct/host_direct_state.h"
#include "files/host_file_state.h"
#include "foundation/connection.h"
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
PumpingJoinResult join_pumping_messages(qor::WorkerThread& thread, std::uint32_t owner_thread_id);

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
                public HostEventState,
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
    void join_worker(qor::WorkerThread& thread);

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
    // `position`, when given, receives the event's number among those posted.
    bool post_event(std::unique_ptr<UiEvent> event, std::uint64_t* position = nullptr);
    void post_operator_list(qor::Json payload, std::uint64_t generation);
    // Posts an event of a kind that only replaces what the window shows
    // through `state_event_slot`.
    void post_state_event(UiEvent event);

    // --- Network worker: connection cycles, registration, keepalive ---
    // Started once by HostApp::run after the main window exists; never in
    // self-test mode.
    void start_network_worker();
    void network_worker();
    void connection_loop();
    void connect_and_serve(std::shared_ptr<qor::Connection>& connection, const wchar_t*& status,
                           std::uint64_t generation);
    void recover_network_worker();
    bool wait_reconnect(bool wait_for_user);
    qor::ServerEndpoint server_endpoint();
    bool send_host_register(const std::shared_ptr<qor::Connection>& connection, std::uint64_t generation);
    void start_heartbeat(const std::shared_ptr<qor::Connection>& connection, std::uint64_t generation);
    void keepalive_loop(qor::StopToken stop, std::shared_ptr<qor::host::wan::Heartbeat> beat,
                        std::shared_ptr<qor::Connection> connection, std::uint64_t generation);
    void heartbeat_watchdog(qor::StopToken stop, std::shared_ptr<qor::host::wan::Heartbeat> beat,
                            std::shared_ptr<qor::Connection> connection, std::uint64_t generation);

    // --- Server message dispatcher (network worker only) ---
    void on_server_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                           std::uint64_t generation);
    // Its handlers, one per message type (host_dispatch_win.cpp lists which
    // handles which), each beside the subsystem it acts for.
    void on_ping_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                         std::uint64_t generation);
    void on_pong_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                         std::uint64_t generation);
    void on_reboot_server_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                  std::uint64_t generation);
    void on_host_exit_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                              std::uint64_t generation);
    void on_host_registered_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                    std::uint64_t generation);
    void on_host_operators_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                   std::uint64_t generation);
    void on_host_requested_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                   std::uint64_t generation);
    // "request.cancelled", "request.rejected" and "request.expired".
    void on_request_ended_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                  std::uint64_t generation);
    void on_session_requested_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                      std::uint64_t generation);
    void on_session_started_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                    std::uint64_t generation);
    void on_file_cancel_request_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                        std::uint64_t generation);
    void on_relay_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                          std::uint64_t generation);
    void on_relayed_file_message(const qor::Json& payload, const SessionStamp& stamp, std::uint64_t generation);
    void on_relayed_control_message(const qor::Json& message, const qor::Json& payload, const SessionStamp& stamp,
                                    std::uint64_t generation);
    // "session.ended" and "session.timeout".
    void on_session_ended_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                  std::uint64_t generation);
    void on_error_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                          std::uint64_t generation);

    // --- Session binding and the current connection ---
    bool binding_current(const SessionStamp& stamp);
    std::optional<SessionSnapshot> session_snapshot();
    std::shared_ptr<qor::Connection> server_connection();
    void clear_support_binding();
    RequestState request_state();
    RequestState request_state_locked(const std::shared_ptr<qor::Connection>& connection);
    // Caller holds binding_mutex.
    bool is_stamp_current(const EndPromptSnapshot& stamp, bool outside_reboot);
    std::shared_ptr<qor::direct::retry223::Recovery> current_recovery();
    std::shared_ptr<qor::direct::Peer> current_peer();

    // --- Cancel, shut-down and session teardown ---
    void cancel_support();
    void request_shutdown();
    void invalidate_udp_media();
    void stop_session_workers(bool invalidate_udp);
    void stop_udp_transport();
    void reset_control_state();
    void reset_session_transports();
    void stop_heartbeat();

    // --- Route and direct path ---
    void start_direct(const qor::Json& session_started, std::uint64_t generation);
    void start_plain_peer(const std::string& session_id, std::uint64_t generation);
    void start_recovery223(const qor::Json& session_started, std::uint64_t generation,
                           const qor::direct::retry223::Attempt& attempt);
    bool recovery_binding_current(const std::shared_ptr<RecoveryBinding223>& binding);
    // The transport tick's share of a recovery: its failure flags, then its
    // periodic step.
    void tick_recovery();
    void retire_recovery_binding(std::uint64_t generation);
    bool on_direct_event(UiEvent& event);
    bool on_recovery_event(UiEvent& event, const std::shared_ptr<qor::direct::retry223::Recovery>& recovery);
    bool deliver_direct_data(const UiEvent& event, const SessionStamp& stamp);
    void report_path(qor::direct::Path path, bool remote_origin);
    std::shared_ptr<RecoveryBinding223> recovery_binding_snapshot();
    bool recovery_event_current(const UiEvent& event, const std::shared_ptr<RecoveryBinding223>& binding);
    bool recovery_allows_relay();

    // --- UDP session binding ---
    void start_udp(const qor::Json& session_started);
    std::optional<UdpBinding> udp_binding();
    bool is_udp_binding_current(const UdpBinding& binding);
    bool install_udp_transport(const std::shared_ptr<qor::UdpTransport>& transport, const UdpBinding& binding);
    bool send_udp_ready(const UdpBinding& binding);
    std::shared_ptr<qor::UdpTransport> installed_udp_transport();

    // --- Outgoing screen and control messages ---
    void send_control(const qor::Json& payload);
    bool send_media(std::string_view channel, const qor::Json& payload);
    bool send_screen(const qor::Json& frame);
    bool send_screen_udp(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width, int height);
    bool send_udp_media(const std::vector<std::uint8_t>& jpeg, std::uint32_t frame_id, int width, int height);
    void send_monitor_list();
    void start_screen_worker();
    void queue_end_confirmation209(std::string_view phase);

    // --- Screen sharing and remote control, as the host core calls them ---
    void dispatch_control(const qor::Json& payload, const SessionStamp& stamp);
    bool route_feature211(const qor::Json& message, const SessionStamp& stamp);
    void flush_control_queue();
    // Under screen_state_mutex.
    void reset_screen_capture();
    void reset_screen_stream();
    void bind_screen_options_scope(const std::string& session_id, std::uint64_t serial);
    void clear_screen_options_scope();
    // capture_desktop := 0 (the normal desktop) for a new session.
    void reset_capture_desktop();
    // KeyState::release_all on the remote key state.
    void release_remote_keys();
    void set_local_confirmation(bool on, std::wstring_view text);

    // --- File transfer, as the host core calls it ---
    void update_file_route(bool force);
    // Hands one file message to the engine; an offer the engine asks the
    // customer about pauses the operator's input meanwhile. False when the
    // engine threw.
    bool hand_file_message(const qor::Json& message, bool direct);
    // The relay lease, the engine (made once) and its route for a session
    // that starts; UI thread.
    void start_file_transfer(const qor::Json& session_started, std::uint64_t generation);
    // The session's file status and manager control: flags, sequence,
    // command history and the reporter's lease; UI thread.
    void start_file_status227(const qor::Json& session_started, std::uint64_t generation);
    // At most once per second: the engine's entries as the next file.status.
    void publish_file_status227();

    // --- Reboot and resume ---
    // A reboot event on the UI thread, handed to its step by the payload's
    // "type".
    void on_reboot_event(const qor::Json& payload, std::uint64_t generation);
    void on_reboot_requested(const qor::Json& payload, std::uint64_t generation);
    void send_reboot_claim(const qor::Json& payload, std::uint64_t generation);
    void on_reboot_committed(const qor::Json& payload);
    void on_reboot_session_ended(const qor::Json& payload);
    void on_reboot_status(const qor::Json& payload);
    bool reboot_in_progress();
    bool route_reboot_message(const qor::Json& message, std::uint64_t generation);
    bool registration_matches_grant(const qor::Json& message);
    void on_reboot_prepared(const qor::Json& message, std::uint64_t generation);
    void cancel_reboot(bool show_text, bool notify_server);
    // A new support request begins: a grant an earlier reservation left
    // behind (with its resume token and the PC's credentials) is dropped.
    void drop_prepared_reboot_grant();
    void report_reboot_prepare_failure(const qor::host::reboot::ConsentRecord& copy, std::uint64_t generation,
                                       int code);
    bool send_reboot_message(const qor::Json& message, std::uint64_t generation);
    void reboot_snapshot(qor::host::reboot::Snapshot& out, bool* eligible, const qor::host::reboot::RebootIds* ids);
    // Caller holds reboot_mutex.
    bool reboot_snapshot_unchanged(const qor::host::reboot::ConsentRecord& copy,
                                   const qor::host::reboot::Snapshot& fresh, std::uint64_t generation);
    bool complete_resume();
    // Timer 35: ends a reservation whose window is over.
    void check_reboot_expiry();
    std::uint64_t unix_seconds();
    std::uint64_t monotonic_ms();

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
    void handle_ui_event(UiEvent& event);
    bool handle_status_event(UiEvent& event);
    bool handle_registered_event(UiEvent& event);
    bool handle_session_started_event(UiEvent& event);
    bool handle_session_ended_event(UiEvent& event);
    bool handle_grades_event(UiEvent& event);
    bool handle_request_accepted_event(UiEvent& event);
    bool handle_request_ended_event(UiEvent& event);
    // The window the session's start minimized is shown again (not while a
    // reboot, a resume or the shut-down holds it); the flag is cleared.
    void restore_window_minimized_for_session();
    bool handle_reconnect_state_event(UiEvent& event);
    void join_during_destruction(qor::WorkerThread& thread) noexcept;
};

// The screen worker of one support session (started by
// HostApp::start_screen_worker).
void screen_sender_thread(qor::StopToken stop, HostApp& app);

// Current time as Unix seconds (GetSystemTimeAsFileTime).
std::uint64_t unix_seconds_now();

// Posts an event on behalf of a recovery binding to the binding's window.
bool post_recovery_event(const std::shared_ptr<RecoveryBinding223>& binding, UiEventKind kind, qor::Json payload,
                         std::uint64_t path_epoch);

// Sets the text of a window from a NUL-terminated copy.
void set_window_text(HWND window, std::wstring_view text);
