// The host's stop paths release a session worker blocked in a request to the
// administrator-prompt broker: a waiter that blocks on exactly the broker
// client's stop is put into the screen-worker slot, and both the session
// stop and the window's close must release and join it.
#include <windows.h>

#include <atomic>

#include "host/host_app.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

class BrokerWaiter {
public:
    explicit BrokerWaiter(HostApp& app) : app_(app) {}

    // Re-arms the broker client and parks a waiter for its stop in the
    // screen-worker slot.
    bool arm() {
        done_ = false;
        if (!app_.broker_client.reset() || app_.broker_client.stop_requested()) return false;
        if (app_.screen_thread.joinable()) return false;
        app_.workers_stop = false;
        app_.screen_thread = qor::WorkerThread([this](qor::StopToken) {
            // The broker client's stop is an event without a wait of its
            // own here; a blocked request polls it the same way.
            while (!app_.broker_client.stop_requested()) Sleep(1);
            done_ = true;
        });
        return true;
    }

    bool released() const { return done_.load() && !app_.screen_thread.joinable() && app_.broker_client.stop_requested(); }

private:
    HostApp& app_;
    std::atomic<bool> done_{false};
};

}  // namespace

std::uint32_t shutdown213_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.shutdown213_test || IsWindowVisible(app.main_window) || app.network_thread.joinable() ||
        screen_worker_running(app) || app.server_connection()) {
        return 2700;
    }
    BrokerWaiter waiter(app);
    if (!waiter.arm()) return 2701;
    app.stop_session_workers(true);
    if (!waiter.released()) return 2702;

    if (!waiter.arm()) return 2703;
    const HWND window = app.main_window;
    SendMessageW(window, WM_CLOSE, 0, 0);
    app.stop_session_workers(true);
    if (IsWindow(window) || !app.shutting_down.load() || !waiter.released()) return 2704;
    return 0;
}

}  // namespace selftest
