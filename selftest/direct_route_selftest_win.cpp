// The file-transfer button and the guards of the direct path that need no
// peer: how a reported path number is taken, a path event for another
// session or an old direct generation leaves the route alone, and the media
// send never carries file messages, not even over an open server
// connection.
#include <windows.h>

#include <chrono>
#include <optional>

#include "host/host_app.h"
#include "host/server_messages.h"
#include "selftest/loopback_connection_win.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

using qor::direct::Path;

std::unique_ptr<UiEvent> path_event(const char* bound_session, int generation, int path) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::direct_path);
    event->payload = qor::Json{{"boundSession", bound_session}, {"generation", generation}, {"path", path}};
    return event;
}

}  // namespace

std::uint32_t direct_ui_smoke_test(HostApp& app) {
    if (!app.self_test || IsWindowVisible(app.main_window) || app.server_connection() || app.file_transfer ||
        app.current_peer() || !app.file_transfer_button || IsWindowEnabled(app.file_transfer_button)) {
        return 900;
    }
    wchar_t caption[64] = {};
    GetWindowTextW(app.file_transfer_button, caption, 64);
    if (std::wstring_view(caption) != L"파일 전송") return 901;
    EnableWindow(app.file_transfer_button, TRUE);
    const bool enabled = IsWindowEnabled(app.file_transfer_button);
    EnableWindow(app.file_transfer_button, FALSE);
    if (!enabled) return 904;

    // A real, open server connection: the guards below must refuse what the
    // connection itself would carry.
    std::optional<LoopbackConnection> server;
    try {
        server.emplace();
    } catch (const std::exception&) {
        return 907;
    }
    DirectPathSessionFixture session(app, "fixture-session", 9);
    ScopeExit clean_up([&app] {
        std::lock_guard lock(app.connection_mutex);
        app.active_connection.reset();
    });

    // The reported path numbers: negotiating stays negotiating, relay and
    // closed both settle on the relay; none of them is taken as direct.
    app.route = Path::negotiating;
    if (!app.on_direct_event(*path_event("fixture-session", 9, 0)) || app.route.load() != Path::negotiating) return 902;
    for (const int reported : {2, 3}) {
        app.route = Path::negotiating;
        if (!app.on_direct_event(*path_event("fixture-session", 9, reported)) || app.route.load() != Path::relay) {
            return 902;
        }
    }

    // From negotiating a current event for the direct path would move the
    // route: these must not.
    app.route = Path::negotiating;
    if (!app.on_direct_event(*path_event("other-session", 9, 1)) || app.route.load() != Path::negotiating) return 905;
    if (!app.on_direct_event(*path_event("fixture-session", 8, 1)) || app.route.load() != Path::negotiating) return 906;

    app.route = Path::relay;
    {
        std::lock_guard lock(app.connection_mutex);
        app.active_connection = server->connection();
    }
    const qor::Json applied{{"kind", "screen.options.applied"}};
    if (app.send_media("file", qor::Json{{"kind", "file.chunk"}}) ||
        app.send_media("control", qor::Json{{"kind", "file.offer"}}) ||
        app.send_media("control", qor::Json{{"kind", "folder.offer"}}) || !app.send_media("control", applied)) {
        return 907;
    }
    // Only the control message that may go reached the server.
    const std::optional<std::string> line = server->next_line(std::chrono::seconds(5));
    if (!line || qor::Json::parse(*line) != build_relay_envelope("control", applied, "")) return 907;
    {
        std::lock_guard lock(app.connection_mutex);
        app.active_connection.reset();
    }

    session.end();
    if (app.server_connection() || app.file_transfer || app.current_peer() || IsWindowVisible(app.main_window)) {
        return 909;
    }
    return 0;
}

}  // namespace selftest
