// How the host retires its UDP screen transport when the operator ends
// support: "udp.ready" only for the current binding, a send in progress on
// another thread is neither blocked by the UDP lock nor left behind, the
// ended session's binding can neither announce nor install, the session
// stop joins the sender, a new session gets a fresh binding and transport,
// and closing the window ends everything.
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/utilities.h"
#include "host/exit_handover.h"
#include "host/exit_section.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/poll_wait_win.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

// Synthetic values that only let the fixture transport be constructed.
std::shared_ptr<qor::UdpTransport> loopback_transport() {
    const std::string token(16, '\x21');
    const std::string key(32, '\x42');
    return std::make_shared<qor::UdpTransport>("127.0.0.1", 1, 1, qor::base64_encode(token), qor::base64_encode(key),
                                               nullptr, nullptr);
}


}  // namespace

std::uint32_t cleanup219_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.cleanup219_test || IsWindowVisible(app.main_window) || app.server_connection() ||
        app.network_thread.joinable() || screen_worker_running(app) || app.file_transfer || app.resume_mode.load()) {
        return 3200;
    }
    Exit216Mapping section;
    if (!section.create()) return 3201;
    Exit216Mapping* const adopted = app.exit216_section;
    std::atomic<int> repaints{0};
    std::atomic<int> ready_announcements{0};
    std::atomic<bool> send_entered{false};
    std::atomic<bool> retired{false};
    std::atomic<bool> send_finished{false};
    std::atomic<bool> sender_still_registered{false};
    HookScope hooks(app.repaint_hook, app.udp_ready_hook, app.udp_send_hook, app.udp_retire_hook);
    ScopeExit clean_up([&] {
        retired = true;
        app.stop_session_workers(true);
        app.stop_udp_transport();
        app.udp_send_hook = nullptr;
        app.udp_retire_hook = nullptr;
        app.udp_ready_hook = nullptr;
        app.repaint_hook = nullptr;
        app.exit216_section = adopted;
        app.exit216_close_counting = false;
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
        }
        app.session_live = false;
    });
    app.exit216_section = &section;
    app.exit216_close_counting = true;
    app.exit216_close_count = 0;
    const HWND window = app.main_window;
    app.repaint_hook = [&](HWND repainted) {
        if (repainted == window && IsWindow(window)) ++repaints;
    };
    app.udp_ready_hook = [&](const std::string& session) {
        if (session == "exit216-session") ++ready_announcements;
        return true;
    };

    const std::uint64_t first = accept_registration_for_test(app);
    if (first == 0 || !bind_exit216_fixture_session(app, first)) return 3202;
    const std::optional<UdpBinding> b1 = app.udp_binding();
    if (!b1) return 3203;
    const std::shared_ptr<qor::UdpTransport> t1 = loopback_transport();
    if (!t1 || !app.is_udp_binding_current(*b1) || !app.install_udp_transport(t1, *b1)) return 3204;
    app.send_udp_ready(*b1);
    if (ready_announcements != 1) return 3205;
    {
        UdpBinding changed = *b1;
        ++changed.session_serial;
        app.send_udp_ready(changed);
        changed = *b1;
        ++changed.generation;
        app.send_udp_ready(changed);
        changed = *b1;
        changed.requestId = "retired219-request";
        app.send_udp_ready(changed);
        changed = *b1;
        changed.sessionId = "retired219-session";
        app.send_udp_ready(changed);
        if (ready_announcements != 1) return 3206;
    }

    app.udp_send_hook = [&](const std::shared_ptr<qor::UdpTransport>& transport) {
        if (transport != t1) return false;
        send_entered = true;
        while (!retired.load()) Sleep(1);
        send_finished = true;
        return false;
    };
    app.udp_retire_hook = [&](const std::shared_ptr<qor::UdpTransport>& transport) {
        if (transport != t1) return;
        sender_still_registered = app.screen_thread.joinable();
        retired = true;
    };
    app.workers_stop = false;
    app.join_worker(app.screen_thread);
    app.screen_thread = qor::WorkerThread([&app](qor::StopToken) { app.send_udp_media({}, 1, 1, 1); });
    if (!wait_for([&] { return send_entered.load(); }, 2000)) return 3207;
    {
        std::unique_lock lock(app.udp_mutex, std::try_to_lock);
        if (!lock.owns_lock()) return 3208;
    }

    const DWORD process = GetCurrentProcessId();
    app.on_ui_event(make_exit216_close_event(first));
    if (repaints != 1 || !IsWindow(window) || GetCurrentProcessId() != process || app.shutting_down.load() ||
        app.session_live.load() || operator_pending(app) || app.exit216_section != &section ||
        load_exit_state(section.view) != exit_state_open || !app.workers_stop.load() ||
        !sender_still_registered.load() || app.exit216_close_count != 0) {
        return 3209;
    }
    if (app.send_udp_ready(*b1) || ready_announcements != 1 || app.install_udp_transport(loopback_transport(), *b1)) {
        return 3210;
    }
    app.stop_session_workers(true);
    if (!send_finished.load() || screen_worker_running(app)) return 3211;
    app.udp_send_hook = nullptr;
    app.udp_retire_hook = nullptr;
    app.stop_udp_transport();

    const std::uint64_t second = accept_registration_for_test(app);
    if (second <= first || !bind_exit216_fixture_session(app, second)) return 3212;
    const std::optional<UdpBinding> b2 = app.udp_binding();
    if (!b2) return 3213;
    const std::shared_ptr<qor::UdpTransport> t2 = loopback_transport();
    if (!app.install_udp_transport(t2, *b2)) return 3214;
    app.send_udp_ready(*b1);
    if (ready_announcements != 1 || app.installed_udp_transport() != t2) return 3215;
    app.stop_session_workers(false);
    if (!app.is_udp_binding_current(*b2) || app.installed_udp_transport() != t2) return 3216;
    SendMessageW(window, WM_CLOSE, 0, 0);
    if (IsWindow(window) || !app.shutting_down.load() || app.is_udp_binding_current(*b2)) return 3217;
    return 0;
}

}  // namespace selftest
