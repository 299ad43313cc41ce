// The file-transfer button and two guards of the direct path that need no
// peer: a path event for another session or an old direct generation leaves
// the route alone, and the media send never carries file messages.
#include <windows.h>

#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

using qor::direct::Path;

std::unique_ptr<UiEvent> path_event(const char* bound_session, int generation) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::direct_path);
    event->payload = qor::Json{{"boundSession", bound_session}, {"generation", generation}, {"path", 1}};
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
    for (const Path route : {Path::relay, Path::negotiating, Path::closed}) {
        if (route == Path::direct) return 902;
    }
    EnableWindow(app.file_transfer_button, TRUE);
    const bool enabled = IsWindowEnabled(app.file_transfer_button);
    EnableWindow(app.file_transfer_button, FALSE);
    if (!enabled) return 904;

    ScopeExit clean_up([&app] {
        app.session_live = false;
        app.direct_session_id.clear();
        app.file_session_id.clear();
        app.route = Path::relay;
    });
    // The direct path's events name the session they were made for.
    app.direct_session_id = "fixture-session";
    app.file_session_id = "fixture-session";
    app.direct_generation = 9;
    app.session_live = true;
    app.route = Path::relay;

    if (!app.on_direct_event(*path_event("other-session", 9)) || app.route.load() != Path::relay) return 905;
    if (!app.on_direct_event(*path_event("fixture-session", 8)) || app.route.load() != Path::relay) return 906;
    if (app.send_media("file", qor::Json{{"kind", "file.chunk"}}) ||
        app.send_media("control", qor::Json{{"kind", "file.offer"}})) {
        return 907;
    }
    app.session_live = false;
    app.direct_session_id.clear();
    app.file_session_id.clear();
    app.route = Path::relay;
    if (app.server_connection() || app.file_transfer || app.current_peer() || IsWindowVisible(app.main_window)) {
        return 909;
    }
    return 0;
}

}  // namespace selftest
