// How the session route answers direct-path events and when a change is
// reported to the operator: events of another session or an old generation
// are ignored, the relay is never left through an event, a switch to relay
// that came from the operator is not reported back and a local one is.
#include <windows.h>

#include <mutex>

#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

using qor::direct::Path;

bool no_session_left(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return app.binding.operatorId.empty() && !app.binding.bound;
}

bool threads_quiet(HostApp& app) {
    return !app.server_connection() && !screen_worker_running(app) && !app.keepalive_thread.joinable() &&
           !app.watchdog_thread.joinable();
}

}  // namespace

std::uint32_t wan_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || !threads_quiet(app) || app.current_peer() ||
        app.file_transfer) {
        return 1040;
    }
    // Screen options an operator could have chosen, other than the ones a
    // session starts from, so that a route change that reset them shows.
    const std::int32_t start_quality = app.quality_mode.load();
    const std::int32_t start_rate = app.frame_rate.load();
    const std::int32_t quality = start_quality == 2 ? 0 : 2;
    const std::int32_t rate = start_rate == 15 ? 12 : 15;
    app.quality_mode = quality;
    app.frame_rate = rate;
    HookScope hooks(app.path_report_hook);
    // The direct path's events name the session they were made for.
    DirectPathSessionFixture session(app, "wan-fixture", 12);
    ScopeExit clean_up([&app, start_quality, start_rate] {
        app.quality_mode = start_quality;
        app.frame_rate = start_rate;
    });
    app.route = Path::relay;
    if (app.quality_mode.load() != quality || app.frame_rate.load() != rate) return 1041;

    UiEvent event;
    event.kind = static_cast<std::uint32_t>(UiEventKind::direct_path);
    event.payload = qor::Json{{"boundSession", "wan-fixture"}, {"generation", 12}, {"path", 1}};
    const auto remote_origin = [&event](bool on) { event.value = on ? 1 : 0; };

    if (!app.on_direct_event(event) || app.route.load() != Path::relay) return 1045;
    app.route = Path::direct;
    event.payload["boundSession"] = "other-fixture";
    event.payload["path"] = 2;
    if (!app.on_direct_event(event) || app.route.load() != Path::direct) return 1046;
    event.payload["boundSession"] = "wan-fixture";
    event.payload["generation"] = 11;
    if (!app.on_direct_event(event) || app.route.load() != Path::direct) return 1047;

    int relay_reports = 0;
    app.path_report_hook = [&relay_reports](const qor::Json& report) {
        if (report.get("kind").string_or("") == "p2p.path" && report.get("path").string_or("") == "relay") {
            ++relay_reports;
        }
    };
    event.payload["generation"] = 12;
    remote_origin(true);
    if (!app.on_direct_event(event) || app.route.load() != Path::relay || relay_reports != 0) return 1050;
    app.report_path(Path::relay, false);
    if (relay_reports != 1) return 1051;
    // Only the event's own mark says where a switch came from.
    remote_origin(false);
    event.payload["remote_origin"] = true;
    app.route = Path::direct;
    if (!app.on_direct_event(event) || app.route.load() != Path::relay || relay_reports != 2) return 1052;
    remote_origin(true);
    event.payload["path"] = 1;
    if (!app.on_direct_event(event) || app.route.load() != Path::relay || relay_reports != 2) return 1053;

    app.path_report_hook = nullptr;
    session.end();
    if (!no_session_left(app) || !threads_quiet(app) || app.quality_mode.load() != quality ||
        app.frame_rate.load() != rate) {
        return 1048;
    }
    wchar_t title[128] = {};
    GetWindowTextW(app.main_window, title, 128);
    if (std::wstring(L"벨노르 원격지원 v") + host_version_text != title) return 1049;
    return 0;
}

}  // namespace selftest
