// The host side of the session chat: the chat row's place, that the
// operator's hello relayed on the control channel makes the chat ready on
// every route without touching the screen state, which envelopes and
// payloads are dropped, that stale chat events are not applied, the limit of
// queued chat events, and the policy of a transfer object built for the
// session.
#include <windows.h>

#include <array>
#include <mutex>
#include <optional>

#include "files/file_services.h"
#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "selftest/hook_scope.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

constexpr std::uint64_t kSerial = 211;
const char* const kOperator = "chat211-operator";
const char* const kRequest = "chat211-request";
const char* const kSession = "chat211-session";
const SessionStamp kStamp{kRequest, kSession, kSerial};

qor::chat211::Message hello() {
    return {qor::chat211::op_hello, kRequest, kSession, "c211c211c211c211c211c211c211c211", ""};
}

qor::Json operator_hello() { return qor::build_chat211_payload(hello(), true); }

qor::Json relay_envelope(qor::Json payload, const std::string& session = kSession) {
    return qor::Json{{"type", "relay"}, {"channel", "control"}, {"sessionId", session}, {"payload", std::move(payload)}};
}

// Takes every queued UI event of the main window; hands each to the host
// when `handle`, else only frees it. The number taken.
int pump_ui_events(HostApp& app, bool handle) {
    int taken = 0;
    MSG message{};
    while (PeekMessageW(&message, app.main_window, WM_HOST_UI_EVENT, WM_HOST_UI_EVENT, PM_REMOVE)) {
        std::unique_ptr<UiEvent> event(reinterpret_cast<UiEvent*>(message.lParam));
        ++taken;
        if (handle) {
            app.on_ui_event(std::move(event));
        } else if (event && event->counted) {
            give_back_event_slot(app.queued_chat_events);
        }
    }
    return taken;
}

bool chat_row_in_place(HostApp& app) {
    RECT client{};
    GetClientRect(app.main_window, &client);
    const RECT hint = client_rect_of(app, app.hint_caption);
    const int lowest = MulDiv(574, static_cast<int>(app.dpi), 96);
    RECT previous = hint;
    for (HWND button : {app.chat_button, app.file_transfer_button, app.cancel_request_button}) {
        if (!button) return false;
        const RECT r = client_rect_of(app, button);
        if (r.left < previous.right || r.top != hint.top || r.bottom != hint.bottom || r.right > client.right ||
            r.bottom >= lowest) {
            return false;
        }
        previous = r;
    }
    return true;
}

struct ScreenState {
    std::uint64_t epoch = 0;
    std::uint32_t desktop = 0;
    bool token_empty = false;
    std::int32_t quality = 0;
    std::int32_t rate = 0;
    friend bool operator==(const ScreenState&, const ScreenState&) = default;
};

ScreenState screen_state(HostApp& app) {
    std::lock_guard lock(app.screen_state_mutex);
    return {app.capture_state.epoch, app.capture_desktop.load(), app.capture_token.empty(), app.quality_mode.load(),
            app.frame_rate.load()};
}

bool chat_ready_and_enabled(HostApp& app) { return app.chat.ready() && IsWindowEnabled(app.chat_button); }

void reattach_chat(HostApp& app, const SessionSnapshot& snapshot) {
    app.chat.detach();
    app.chat.attach(snapshot, nullptr, false);
}

// A registration, and the operator's session bound, confirmed and live; the
// events are stamped with the connection's generation, which is the
// registration's.
std::uint32_t start_chat_session(HostApp& app) {
    const std::uint64_t generation = accept_registration_for_test(app);
    if (generation == 0) return 2502;
    app.connection_generation = generation;
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        if (!app.binding.begin_request(kOperator, false) || !app.binding.bind_request(kOperator, kRequest) ||
            !app.binding.bind_session(kOperator, kRequest, kSession) || app.binding.bound ||
            app.binding.sessionId != kSession || app.binding.requestId != kRequest ||
            !app.binding.confirm_session(kSession, kRequest)) {
            return 2503;
        }
    }
    app.session_live = true;
    app.session_serial = kSerial;
    return 0;
}

// The operator's hello makes the chat ready on every route, one queued UI
// event each, and never reaches the screen state, even during a local
// confirmation on the secure desktop without a capture token.
std::uint32_t check_hello_on_every_route(HostApp& app, const SessionSnapshot& snapshot, std::int32_t quality,
                                         std::int32_t rate) {
    app.local_confirmation = true;
    {
        std::lock_guard lock(app.screen_state_mutex);
        app.capture_desktop = qor::kSecureDesktopFrame;
        app.capture_token.clear();
    }
    const ScreenState before = screen_state(app);
    if (before.quality != quality || before.rate != rate) return 2507;

    for (const qor::direct::Path route : {qor::direct::Path::relay, qor::direct::Path::negotiating,
                                          qor::direct::Path::direct}) {
        reattach_chat(app, snapshot);
        app.route = route;
        if (!app.route_feature211(relay_envelope(operator_hello()), kStamp) || app.queued_chat_events.load() != 1 ||
            pump_ui_events(app, true) != 1 || app.queued_chat_events.load() != 0 || !chat_ready_and_enabled(app)) {
            return 2506;
        }
    }
    if (screen_state(app) != before) return 2507;
    return 0;
}

// Queue nothing: a hello of another session, an unknown operation (whose
// other members change nothing), the customer's own hello and a stale
// serial; a hello whose serial changed while it waited is dropped.
std::uint32_t check_refused_chat_events(HostApp& app, const SessionSnapshot& snapshot, std::int32_t quality) {
    reattach_chat(app, snapshot);
    if (!app.route_feature211(relay_envelope(operator_hello(), "old-session"), kStamp) ||
        app.queued_chat_events.load() != 0) {
        return 2508;
    }
    qor::Json unknown = operator_hello();
    unknown["chat211"]["operation"] = "unknown";
    unknown["qualityMode"] = 2;
    if (!app.route_feature211(relay_envelope(std::move(unknown)), kStamp) || app.queued_chat_events.load() != 0 ||
        app.quality_mode.load() != quality) {
        return 2509;
    }
    if (app.post_chat211_event(qor::build_chat211_payload(hello(), false), kStamp)) return 2510;
    SessionStamp stale = kStamp;
    stale.session_serial = 212;
    if (app.post_chat211_event(operator_hello(), stale)) return 2511;
    if (!app.post_chat211_event(operator_hello(), kStamp)) return 2512;
    app.session_serial = 212;
    if (pump_ui_events(app, true) != 1 || app.chat.ready() || app.queued_chat_events.load() != 0) return 2513;
    app.session_serial = kSerial;
    return 0;
}

// A new registration while the hello waits in the queue: the event keeps
// the old generation. The chat is attached to the new connection cycle, so
// only the rule that drops events of a generation the gate no longer holds
// keeps the old hello out.
std::uint32_t check_hello_of_an_old_generation(HostApp& app) {
    if (!app.post_chat211_event(operator_hello(), kStamp)) return 2514;
    const std::uint64_t next = app.connection_gate.begin_generation();
    if (next == 0 || !app.connection_gate.reset_registration(next) ||
        !app.connection_gate.record_register_sent(next, true) || !app.connection_gate.mark_registered(next)) {
        return 2515;
    }
    {
        std::lock_guard lock(app.registration_mutex);
        app.registration_generation = next;
    }
    app.connection_generation = next;
    const std::optional<SessionSnapshot> renewed = app.session_snapshot();
    if (!renewed) return 2515;
    reattach_chat(app, *renewed);
    if (pump_ui_events(app, true) != 1 || app.chat.ready() || app.queued_chat_events.load() != 0) return 2515;
    return 0;
}

// The UI queue holds at most 16 chat events.
std::uint32_t check_chat_queue_limit(HostApp& app) {
    constexpr std::uint32_t kChatQueueLimit = 16;
    for (std::uint32_t i = 0; i < kChatQueueLimit; ++i) {
        if (!app.post_chat211_event(operator_hello(), kStamp)) return 2516;
    }
    if (app.post_chat211_event(operator_hello(), kStamp) || app.queued_chat_events.load() != kChatQueueLimit ||
        pump_ui_events(app, true) != static_cast<int>(kChatQueueLimit) || app.queued_chat_events.load() != 0) {
        return 2517;
    }
    return 0;
}

// Received files go to Downloads, and a transfer without a route moves
// nothing.
std::uint32_t check_received_files_policy() {
    using qor::direct::files::Transfer;
    const Transfer transfer(Transfer::Send([](const qor::Json&, bool) { return false; }),
                            Transfer::QueuedBytes([](bool) -> std::uint64_t { return 0; }), [] { return false; },
                            qor::direct::files::ReceivePolicy::save_to_downloads);
    if (!transfer.saves_to_downloads() || transfer.can_transfer() || transfer.busy()) return 2518;
    return 0;
}

}  // namespace

std::uint32_t chat211_ui_smoke_test(HostApp& app) {
    if (!app.self_test || !app.chat211_test || IsWindowVisible(app.main_window) || !no_network_machinery(app) ||
        !app.chat_button || IsWindowEnabled(app.chat_button)) {
        return 2500;
    }
    ScopeExit clean_up([&app] {
        pump_ui_events(app, false);
        app.chat.close();
        {
            std::lock_guard lock(app.binding_mutex);
            app.binding.clear();
        }
        app.session_live = false;
        app.session_serial = 0;
        {
            std::lock_guard lock(app.registration_mutex);
            app.registration_generation = 0;
        }
        app.connection_generation = 0;
        app.local_confirmation = false;
        {
            std::lock_guard lock(app.screen_state_mutex);
            app.capture_desktop = 0;
            app.capture_token.clear();
        }
        app.route = qor::direct::Path::relay;
        if (app.chat_button) EnableWindow(app.chat_button, FALSE);
    });
    const std::int32_t quality = app.quality_mode.load();
    const std::int32_t rate = app.frame_rate.load();
    if (!chat_row_in_place(app)) return 2501;
    if (const std::uint32_t code = start_chat_session(app)) return code;

    const std::optional<SessionSnapshot> snapshot = app.session_snapshot();
    if (!snapshot) return 2504;
    app.chat.attach(*snapshot, nullptr, false);
    if (app.chat.ready()) return 2505;

    if (const std::uint32_t code = check_hello_on_every_route(app, *snapshot, quality, rate)) return code;
    if (const std::uint32_t code = check_refused_chat_events(app, *snapshot, quality)) return code;
    if (const std::uint32_t code = check_hello_of_an_old_generation(app)) return code;
    if (const std::uint32_t code = check_chat_queue_limit(app)) return code;
    if (const std::uint32_t code = check_received_files_policy()) return code;

    app.chat.detach();
    if (app.chat.ready() || !app.main_window || !IsWindow(app.main_window) || IsWindowVisible(app.main_window) ||
        app.server_connection() || app.file_transfer) {
        return 2519;
    }
    return 0;
}

}  // namespace selftest
