// The self-tests that HostApp::run selects in self-test mode, and the
// fixtures they share. Every test runs on the UI thread with the real main
// window and support indicator created but hidden, plays the server and the
// operator with fixture JSON, and returns 0 or the code of its first failed
// check. A test empties every hook it installed before it returns.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "host/ui_event.h"
#include "ui/main_window_model.h"

class HostApp;

// Runs the selected test. The same-PC pair and the shutdown fixture are run
// by HostApp::run itself (they keep the window or end by an exception); a
// runner handed here that has no test gives ERROR_NOT_SUPPORTED (50).
std::uint32_t run_window_self_test(HostApp& app, SelfTestRunner runner, std::wstring_view snapshot_path);

namespace selftest {

// Plays a complete registration without a server: the new registration
// generation, or 0 outside self-test mode or when the gate refuses.
std::uint64_t accept_registration_for_test(HostApp& app);

// The exit hand-over family's live fixture session "exit216-session" of
// serial 216 on `generation`; false outside that mode or when refused.
bool bind_exit216_fixture_session(HostApp& app, std::uint64_t generation);
// The operator's close of session `session` of request `request` with the
// nonce `nonce`, stamped for `generation` and `serial`.
std::unique_ptr<UiEvent> make_support_close_event(const std::string& request, const std::string& session,
                                                 const char* nonce, std::uint64_t generation, std::uint64_t serial);
// The operator's close of the fixture session, stamped for `generation`.
std::unique_ptr<UiEvent> make_exit216_close_event(std::uint64_t generation);
// A "reboot.requested" of `generation` handed straight to the UI handler.
void post_reboot_requested_fixture(HostApp& app, std::uint64_t generation);

// Sixteen sample operators (two busy, two away, one with a long name) in the
// main window, the first selected, the PC number "123-456".
void load_operator_fixture(HostApp& app);

// The main window's client area as a 32-bit top-down bitmap file at an
// absolute ".bmp" path that does not exist yet; false when the file could
// not be written whole.
bool save_window_bitmap(HostApp& app, std::wstring_view path);

// A live session that the direct path's events can name: the direct and
// file paths started for `session` on direct generation `generation`.
// `end` (also run on every way out of the test) leaves no live session, no
// path session ids and the relay route.
class DirectPathSessionFixture {
public:
    DirectPathSessionFixture(HostApp& app, const char* session, std::uint64_t generation);
    ~DirectPathSessionFixture() { end(); }
    DirectPathSessionFixture(const DirectPathSessionFixture&) = delete;
    DirectPathSessionFixture& operator=(const DirectPathSessionFixture&) = delete;
    void end();

private:
    HostApp& app_;
};

// {"id","name","username","state"} as the server sends an operator.
qor::Json fixture_operator(std::string id, std::string name, std::string username, std::string state);
// {"maxSessions": 20, ["maxOperators": n,] "operators": [...]}.
qor::Json fixture_operator_list(qor::Json::Elements operators, int max_operators = 0);

// Facts the tests check around their steps.
bool operator_pending(HostApp& app);
bool screen_worker_running(HostApp& app);
// No server connection, direct peer, file-transfer engine, network worker,
// screen worker, keepalive or heartbeat watchdog.
bool no_network_machinery(HostApp& app);
// The window's rectangle in the main window's client coordinates.
RECT client_rect_of(HostApp& app, HWND child);
// WS_VISIBLE of the window itself: the self-test main window stays hidden,
// so IsWindowVisible is false for all its children.
bool shown_in_parent(HWND window);
// Sends BN_CLICKED of card `index` with the card's own window handle.
void click_card(HostApp& app, int index);

// Exactly {"type": "host.request", "operatorId": id, "consent": true}.
bool is_host_request_for(const qor::Json& message, std::string_view operator_id);

// Eight Korean sample names of three syllables.
const char* sample_name(std::size_t i);

// The tests, one per runner.
std::uint32_t layout_ui_smoke_test(HostApp& app, std::wstring_view snapshot_path);
std::uint32_t foreground_ui_smoke_test(HostApp& app);
std::uint32_t pc_request_smoke_test(HostApp& app, std::wstring_view snapshot_path);
std::uint32_t updater220_ui_smoke_test(HostApp& app);
std::uint32_t rdp_pointer_ui_smoke_test(HostApp& app);
std::uint32_t screen205_ui_smoke_test(HostApp& app);
std::uint32_t performance208_ui_smoke_test(HostApp& app);
std::uint32_t clarity210_ui_smoke_test(HostApp& app);
std::uint32_t host_close208_ui_smoke_test(HostApp& app);
std::uint32_t request212_ui_smoke_test(HostApp& app);
std::uint32_t operator_search_smoke_test(HostApp& app);
std::uint32_t operator_click_confirmation_smoke_test(HostApp& app);
std::uint32_t connection_ux_smoke_test(HostApp& app);
std::uint32_t shutdown211_ui_smoke_test(HostApp& app);
std::uint32_t shutdown213_ui_smoke_test(HostApp& app);
std::uint32_t exit216_ui_smoke_test(HostApp& app);
std::uint32_t chat211_ui_smoke_test(HostApp& app);
std::uint32_t reboot_ui_smoke_test(HostApp& app);
std::uint32_t reboot_start_consent_ui_smoke_test(HostApp& app);
std::uint32_t reboot_diagnostics_ui_smoke_test(HostApp& app);
std::uint32_t direct_ui_smoke_test(HostApp& app);
std::uint32_t wan_ui_smoke_test(HostApp& app);
std::uint32_t cleanup219_ui_smoke_test(HostApp& app);
std::uint32_t return218_ui_smoke_test(HostApp& app);
std::uint32_t direct_recovery223_ui_smoke_test(HostApp& app);
std::uint32_t reboot215_ui_smoke_test(HostApp& app);
std::uint32_t exit216_child_action(HostApp& app);

}  // namespace selftest
