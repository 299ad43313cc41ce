// The operator's close of a live session: which close events count as
// current, that at most one waits in the window queue, that a wrong nonce or
// a stale stamp is refused, that a session ended by the network side never
// closes the host, and that a current close of the live session ends the
// support and returns the host to its operator list.
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

constexpr std::uint64_t kSerial = 211;
const char* const kOperator = "shutdown211-operator";
const char* const kRequest = "shutdown211-request";
const char* const kSession = "shutdown211-session";
const char* const kNonce = "0123456789abcdef0123456789abcdef";

const SessionStamp kStamp{kRequest, kSession, kSerial};

qor::Json close_payload() { return qor::build_support_close211(kRequest, kSession, kNonce); }

std::unique_ptr<UiEvent> close_event(std::uint64_t generation, qor::Json payload = close_payload()) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::support_close211);
    event->payload = std::move(payload);
    event->generation = generation;
    event->session_serial = kSerial;
    event->close_stamp = kStamp;
    return event;
}

// A fresh live fixture session of serial 211.
bool arm_session(HostApp& app) {
    bool bound = false;
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        app.session_live = false;
        bound = app.binding.begin_request(kOperator, false) && app.binding.bind_request(kOperator, kRequest) &&
                app.binding.bind_session(kOperator, kRequest, kSession) &&
                app.binding.confirm_session(kSession, kRequest);
    }
    app.session_serial = kSerial;
    app.session_live = bound;
    return bound;
}

// What a local end of support leaves: nothing bound, the serial at `serial`.
void end_locally(HostApp& app, std::uint64_t serial) {
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
    }
    app.session_live = false;
    app.session_serial = serial;
}

std::wstring window_text(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

bool gate_closed_for_good(HostApp& app) {
    std::lock_guard lock(app.connection_gate.mutex);
    return app.connection_gate.closed;
}

// The host after the operator's close: support over, the window kept hidden
// for the next operator list, the gate open for a new registration.
bool returned_to_list(HostApp& app, std::uint64_t generation, const std::shared_ptr<qor::Connection>& connecting) {
    bool operator_cleared = false;
    {
        std::lock_guard lock(app.binding_mutex);
        operator_cleared = app.binding.operatorId.empty();
    }
    std::shared_ptr<qor::Connection> still_connecting;
    {
        std::lock_guard lock(app.connection_mutex);
        still_connecting = app.connecting_connection;
    }
    return app.main_window && IsWindow(app.main_window) && !IsWindowVisible(app.main_window) &&
           !IsWindowVisible(app.support_indicator) && !app.shutting_down.load() && app.workers_stop.load() &&
           !app.session_live.load() && operator_cleared && !app.registered.load() &&
           !app.connection_gate.is_current(generation) && !gate_closed_for_good(app) &&
           still_connecting == connecting &&
           window_text(app.status_label) == L"원격지원이 종료되었습니다. 상담원 목록을 다시 준비하고 있습니다.";
}

}  // namespace

std::uint32_t shutdown211_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.shutdown211_test || IsWindowVisible(app.main_window) || !app.support_indicator ||
        IsWindowVisible(app.support_indicator) || !no_network_machinery(app)) {
        return 2400;
    }
    ScopeExit clean_up([&app] {
        {
            std::lock_guard lock(app.connection_mutex);
            app.connecting_connection.reset();
        }
        end_locally(app, 0);
        app.local_confirmation = false;
        app.capture_desktop = 0;
        app.pending_close211 = false;
        app.connection_generation = 0;
    });

    const std::uint64_t generation = accept_registration_for_test(app);
    if (generation == 0) return 2401;
    app.connection_generation = generation;
    if (!arm_session(app)) return 2402;

    if (!app.is_close211_event_current(*close_event(generation))) return 2406;
    {
        auto newer_serial = close_event(generation);
        newer_serial->session_serial += 1;
        if (app.is_close211_event_current(*newer_serial)) return 2407;
    }
    if (app.is_close211_event_current(*close_event(generation + 1))) return 2408;
    {
        qor::Json other_session = close_payload();
        other_session["supportClose211"]["sessionId"] = "replacement-session";
        if (app.is_close211_event_current(*close_event(generation, std::move(other_session)))) return 2409;
        qor::Json extra_member = close_payload();
        extra_member["supportClose211"]["unexpected"] = true;
        if (app.is_close211_event_current(*close_event(generation, std::move(extra_member)))) return 2410;
    }

    // Neither a local confirmation, the secure desktop nor a missing capture
    // token stands in the way of the operator's close.
    app.local_confirmation = true;
    {
        std::lock_guard lock(app.screen_state_mutex);
        app.capture_desktop = qor::kSecureDesktopFrame;
        app.capture_token.clear();
    }
    if (!app.is_close211_event_current(*close_event(generation)) ||
        !app.post_support_close211_event(close_payload(), kStamp) ||
        app.post_support_close211_event(close_payload(), kStamp)) {
        return 2411;
    }
    MSG queued{};
    if (!PeekMessageW(&queued, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) return 2412;
    app.pending_close211 = false;
    const std::unique_ptr<UiEvent> received(reinterpret_cast<UiEvent*>(queued.lParam));
    if (!received || received->kind != static_cast<std::uint32_t>(UiEventKind::support_close211) ||
        !app.is_close211_event_current(*received)) {
        return 2413;
    }
    {
        qor::Json bad_nonce = close_payload();
        bad_nonce["supportClose211"]["nonce"] = "bad";
        if (app.post_support_close211_event(bad_nonce, kStamp)) return 2414;
        SessionStamp stale = kStamp;
        stale.session_serial = 212;
        if (app.post_support_close211_event(close_payload(), stale)) return 2415;
    }

    // A close already under way outlives exactly one local end of support.
    end_locally(app, 212);
    if (!app.is_close211_event_current(*close_event(generation))) return 2416;
    app.session_serial = 213;
    if (app.is_close211_event_current(*close_event(generation))) return 2417;
    app.session_serial = 212;
    {
        bool pending = false;
        {
            std::lock_guard lock(app.binding_mutex);
            pending = app.binding.begin_request("new-pending-operator", false);
        }
        if (!pending || app.is_close211_event_current(*close_event(generation))) return 2418;
    }

    if (!arm_session(app)) return 2419;
    end_locally(app, 212);
    {
        auto network_end = std::make_unique<UiEvent>();
        network_end->kind = static_cast<std::uint32_t>(UiEventKind::session_ended);
        network_end->generation = generation;
        network_end->session_serial = 212;
        network_end->text = L"synthetic network timeout";
        app.on_ui_event(std::move(network_end));
        if (!app.main_window || !IsWindow(app.main_window) || app.shutting_down.load()) return 2420;
    }

    if (!arm_session(app)) return 2421;
    app.local_confirmation = false;
    app.capture_desktop = 0;
    const auto connecting = std::make_shared<qor::Connection>();
    {
        std::lock_guard lock(app.connection_mutex);
        app.connecting_connection = connecting;
    }
    app.session_serial = kSerial;
    app.session_live = true;
    app.workers_stop = false;
    app.on_ui_event(close_event(generation));
    if (!returned_to_list(app, generation, connecting)) return 2403;

    // The operator's close cancels only the active connection: the cycle's
    // connection in the making is still usable, so its connect really looks
    // the name up, which never resolves, instead of being refused as a
    // cancelled object.
    qor::ServerEndpoint nowhere;
    nowhere.host = "shutdown211.invalid";
    std::string error;
    if (connecting->connect(nowhere, error) || error.empty() || error == "새 연결 객체가 필요합니다.") return 2404;

    {
        std::lock_guard lock(app.connection_mutex);
        app.connecting_connection.reset();
    }
    if (!no_network_machinery(app)) return 2405;
    return 0;
}

}  // namespace selftest
