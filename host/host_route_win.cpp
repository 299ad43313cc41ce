#include "host/host_app.h"

// Without a direct path the route is the relay from the session's start, so
// every direct-path event (signal, path, data, recovery path) is consumed
// without effect; the data counter a kind-11 event held is given back by
// on_ui_event before this runs.
bool HostApp::on_direct_event(UiEvent& event) {
    return event.kind >= static_cast<std::uint32_t>(UiEventKind::direct_signal) &&
           event.kind <= static_cast<std::uint32_t>(UiEventKind::recovery_path);
}
