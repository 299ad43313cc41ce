#include "host/host_app.h"

#include <pthread.h>

#include <system_error>

#include "foundation/diagnostics_recorder.h"
#include "host/observation_client.h"

namespace {

thread_local bool pumping_join_running = false;

std::uint64_t unix_seconds_from_system_time() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(now.dwLowDateTime) | static_cast<std::uint64_t>(now.dwHighDateTime) << 32;
    return ticks / 10000000ull - 11644473600ull;
}

bool owns_window(HWND window, const HostApp* app) {
    return window && IsWindow(window) && GetWindowLongPtrW(window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(app);
}

// A failed tear-down step stays on record; the recorder belongs to the
// caller of this object and outlives it.
void record_teardown_failure(qor::diagnostics::Recorder* recorder) noexcept {
    try {
        if (recorder) recorder->record_failure(qor::diagnostics::FailureCode::worker_failed, 0);
    } catch (...) {
        // The recorder's own lock failed: there is no one else to tell, and
        // the tear-down goes on.
    }
}

// Runs one destructor step; a failure must not stop the steps after it.
template <typename F>
void destruction_step(qor::diagnostics::Recorder* recorder, F&& step) noexcept {
    try {
        step();
    } catch (...) {
        record_teardown_failure(recorder);
    }
}

}  // namespace

PumpingJoinMarker::PumpingJoinMarker() noexcept { pumping_join_running = true; }
PumpingJoinMarker::~PumpingJoinMarker() { pumping_join_running = false; }
bool PumpingJoinMarker::active() noexcept { return pumping_join_running; }

PumpingJoinResult join_pumping_messages(qor::WorkerThread& thread, std::uint32_t owner_thread_id) {
    if (!thread.joinable()) return {1, 0, 0};
    if (owner_thread_id == 0 || owner_thread_id != GetCurrentThreadId()) return {2, ERROR_INVALID_THREAD_ID, 0};
    if (thread.get_id() == std::this_thread::get_id()) return {3, ERROR_POSSIBLE_DEADLOCK, 0};
    if (PumpingJoinMarker::active()) return {4, ERROR_POSSIBLE_DEADLOCK, 0};
    const HANDLE handle = static_cast<HANDLE>(pthread_gethandle(thread.native_handle()));
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {5, ERROR_INVALID_HANDLE, 0};

    PumpingJoinMarker marker;
    std::uint32_t rounds = 0;
    for (;;) {
        const DWORD wait = MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (wait == WAIT_OBJECT_0) {
            try {
                thread.join();
            } catch (const std::system_error& e) {
                return {6, static_cast<std::uint32_t>(e.code().value()), rounds};
            } catch (...) {
                return {6, ERROR_INVALID_ADDRESS, rounds};
            }
            return {0, 0, rounds};
        }
        if (wait == WAIT_OBJECT_0 + 1) {
            try {
                // Delivers only messages sent from other threads; posted
                // messages stay in the queue for the message loop.
                MSG message;
                PeekMessageW(&message, nullptr, 0, 0, PM_QS_SENDMESSAGE);
            } catch (const std::system_error& e) {
                return {6, static_cast<std::uint32_t>(e.code().value()), rounds};
            } catch (...) {
                return {6, ERROR_INVALID_ADDRESS, rounds};
            }
            if (rounds != UINT32_MAX) ++rounds;
            continue;
        }
        std::uint32_t error = ERROR_INVALID_DATA;
        if (wait == WAIT_FAILED) {
            error = GetLastError();
            if (error == 0) error = ERROR_INVALID_DATA;
        }
        return {5, error, rounds};
    }
}

HostApp::HostApp(qor::diagnostics::Recorder* recorder_in, const std::optional<qor::host::reboot::Grant>& grant,
                 Exit216Mapping* section) {
    ui_thread_id = GetCurrentThreadId();
    recorder = recorder_in;
    chat.set_failure_recorder(recorder);
    exit216_section = section;
    // 64 signals and 512 KiB bound what a stalled server link can pile up.
    signal_queue = std::make_shared<qor::direct::retry223::SignalQueue>(64, 524288);
    file_relay_overflow = std::make_shared<std::atomic<bool>>(false);
    if (grant) {
        resume_mode = true;
        resume_grant = *grant;
        std::lock_guard lock(reboot_mutex);
        reservation.accept_grant(resume_grant->ids(), resume_grant->notBefore, resume_grant->notAfter,
                                        unix_seconds_from_system_time());
    }
}

void HostApp::join_worker(qor::WorkerThread& thread) {
    if (!thread.joinable() || thread.get_id() == std::this_thread::get_id()) return;
    if (shutting_down.load() && GetCurrentThreadId() == ui_thread_id) {
        const bool pair_mode = samepc214_channel != nullptr;
        if (pair_mode) {
            if (&thread == &network_thread) samepc214_network_join_pumped = true;
            if (&thread == &screen_thread) samepc214_screen_join_pumped = true;
        }
        const PumpingJoinResult result = join_pumping_messages(thread, ui_thread_id);
        if (result.kind >= 2) {
            throw std::system_error(static_cast<int>(result.error), std::system_category(),
                                    "Host worker shutdown wait");
        }
        if (pair_mode && result.kind == 0 && result.rounds == 0) samepc214_result = 2808;
        return;
    }
    thread.join();
}

void HostApp::join_during_destruction(qor::WorkerThread& thread) noexcept {
    thread.request_stop();
    try {
        join_worker(thread);
        return;
    } catch (const std::system_error& e) {
        ++failed_shutdown_joins;
        last_shutdown_join_error = static_cast<std::uint32_t>(e.code().value());
    } catch (...) {
        ++failed_shutdown_joins;
        last_shutdown_join_error = ERROR_INVALID_ADDRESS;
    }
    // The worker may still use this object: wait for it without serving
    // messages rather than leave it running against freed members.
    try {
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    } catch (...) {
        record_teardown_failure(recorder);
    }
}

HostApp::~HostApp() {
    destruction_step(recorder, [&] {
        if (observation_client) observation_client->finish();
    });
    destruction_step(recorder, [&] { request_shutdown(); });
    session_live = false;
    destruction_step(recorder, [&] {
        if (owns_window(support_indicator, this)) DestroyWindow(support_indicator);
        if (owns_window(main_window, this)) DestroyWindow(main_window);
    });
    join_during_destruction(grades_thread);
    main_window = nullptr;
    support_indicator = nullptr;
    join_during_destruction(network_thread);
    destruction_step(recorder, [&] { stop_heartbeat(); });
    destruction_step(recorder, [&] { reset_session_transports(); });
    destruction_step(recorder, [&] {
        if (signal_queue) signal_queue->stop();
    });
    destruction_step(recorder, [&] {
        if (relay_queue) relay_queue->stop();
    });
    destruction_step(recorder, [&] {
        if (file_status_reporter) file_status_reporter->stop();
    });
    destruction_step(recorder, [&] { stop_session_workers(true); });
    // stop_session_workers may have failed before its join.
    join_during_destruction(screen_thread);
    destruction_step(recorder, [&] { reset_control_state(); });
    destruction_step(recorder, [&] { stop_udp_transport(); });
    destruction_step(recorder, [&] { destroy_samepc214_window(); });
    requested_operator_name.clear();
    join_during_destruction(keepalive_thread);
    join_during_destruction(watchdog_thread);
}

void HostApp::destroy_samepc214_window() {
    if (owns_window(samepc214_window, this)) DestroyWindow(samepc214_window);
    samepc214_window = nullptr;
}

void set_window_text(HWND window, std::wstring_view text) {
    const std::wstring copy(text);
    SetWindowTextW(window, copy.c_str());
}
