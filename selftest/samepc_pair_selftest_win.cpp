// The host against a viewer on the same PC: the viewer's operator close,
// carried as a relay envelope over the pair pipe, ends the support session,
// and while the UI thread joins the session workers during shut-down it
// still answers messages those workers send to its windows. A passed test
// leaves the main window alive; the run ends when the window closes, and
// the result is what the workers stored.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "foundation/json_checks.h"
#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "host/samepc_channel.h"
#include "selftest/poll_wait_win.h"
#include "selftest/window_self_tests.h"

namespace {

using selftest::wait_for;

constexpr UINT kPing = WM_APP + 214;
constexpr std::uint64_t kSerial = 214;
const char* const kOperator = "samepc214-operator";
const char* const kRequest = "samepc214-request";
const char* const kSession = "samepc214-session";
const wchar_t* const kSentOnlyClass = L"VLN.SamePc214.SentOnly";
constexpr std::uint32_t kViewerWaitMs = 5000;
constexpr std::uint64_t kSessionEndWaitMs = 5000;
constexpr std::uint64_t kJoinWaitMs = 10000;

LRESULT CALLBACK samepc214_test_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (message == kPing) return wparam == 214 ? 214 : 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

void fail_and_close(HostApp& app, std::uint32_t code) {
    app.samepc214_result.exchange(code);
    PostMessageW(app.main_window, WM_CLOSE, 0, 0);
}


// Once the UI thread joins this worker's slot during shut-down, a message
// sent to its window must be answered.
void samepc214_peer_step(HostApp& app, const std::atomic<bool>& join_seen) {
    if (!wait_for([&] { return app.shutting_down.load() && join_seen.load(); }, kJoinWaitMs)) {
        fail_and_close(app, 2807);
        return;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(app.samepc214_window, kPing, 214, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 3000, &answer) ||
        answer != 214) {
        app.samepc214_result.exchange(2804);
    }
}

bool is_viewer_close(const qor::Json& envelope) {
    if (!qor::has_exactly_keys(envelope, {"type", "channel", "sessionId", "payload"}) ||
        envelope.get("type").string_or("") != "relay" ||
        envelope.get("channel").string_or("") != "control" || envelope.get("sessionId").string_or("") != kSession) {
        return false;
    }
    const std::optional<qor::SupportClose211> close = qor::parse_support_close211(envelope.get("payload"));
    return close && close->requestId == kRequest && close->sessionId == kSession;
}

// Plays the receiving end of the pipe: the viewer's close is dispatched as
// the relay would, the session must end, and the test then closes the host.
// On a viewer-side failure the host is closed too; either way this worker
// still answers during its join, so the join check sees a served message and
// the result names the viewer's failure.
bool viewer_closed_session(HostApp& app) {
    const std::optional<std::string> text = app.samepc214_channel->read_message(kViewerWaitMs);
    if (!text) return false;
    const qor::Json envelope = qor::Json::parse(*text);
    return is_viewer_close(envelope) && app.route_feature211(envelope, SessionStamp{kRequest, kSession, kSerial}) &&
           wait_for([&] { return !app.session_live.load(); }, kSessionEndWaitMs);
}

void samepc214_peer_thread(HostApp& app) {
    bool closed = false;
    try {
        closed = viewer_closed_session(app);
    } catch (...) {
        closed = false;
    }
    if (!closed) app.samepc214_result.exchange(2805);
    // The operator's close returns the host to its list; the pair ends
    // here, so the test closes the window itself.
    PostMessageW(app.main_window, WM_CLOSE, 0, 0);
    samepc214_peer_step(app, app.samepc214_network_join_pumped);
}

bool bind_pair_session(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return app.binding.begin_request(kOperator, false) && app.binding.bind_request(kOperator, kRequest) &&
           app.binding.bind_session(kOperator, kRequest, kSession) && app.binding.sessionId == kSession &&
           app.binding.requestId == kRequest && app.binding.confirm_session(kSession, kRequest);
}

}  // namespace

std::uint32_t HostApp::samepc214_pair_test(HINSTANCE instance) {
    if (!self_test || !samepc214_channel || server_connection() || network_thread.joinable() ||
        screen_thread.joinable()) {
        return 2800;
    }
    WNDCLASSEXW window_class{sizeof window_class};
    window_class.lpfnWndProc = samepc214_test_wnd_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kSentOnlyClass;
    RegisterClassExW(&window_class);  // an existing class serves as well
    samepc214_window = CreateWindowExW(0, kSentOnlyClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (!samepc214_window) return 2801;

    const std::uint64_t generation = selftest::accept_registration_for_test(*this);
    if (generation == 0) return 2802;
    connection_generation = generation;
    session_serial = kSerial;
    if (!bind_pair_session(*this)) return 2803;
    session_live = true;
    workers_stop = false;

    screen_thread = qor::WorkerThread([this](qor::StopToken) { samepc214_peer_step(*this, samepc214_screen_join_pumped); });
    network_thread = qor::WorkerThread([this](qor::StopToken) { samepc214_peer_thread(*this); });

    std::uint32_t length = 10;
    char ready[] = "host-ready";
    std::lock_guard lock(samepc214_channel->write_mutex);
    const std::uint64_t deadline = GetTickCount64() + kViewerWaitMs;
    if (!samepc214_channel->transfer(true, &length, sizeof length, deadline) ||
        !samepc214_channel->transfer(true, ready, 10, deadline)) {
        return 2806;
    }
    return 0;
}
