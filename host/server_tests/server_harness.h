// The host core against the development support server, inside the test
// process: a HostApp with a real main window (the host's own window
// procedure) whose network worker talks to the server on loopback, a pump
// that records every worker event before the window sees it, and the test's
// own line to the server for the scripted operator ("dev.session.*").
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/connection.h"
#include "foundation/diagnostics_recorder.h"
#include "host/host_app.h"
#include "host/scripted_clock_testing.h"

namespace host_server {

// The test's line to the development server. Commands are answered in order.
class DevControl {
public:
    DevControl();
    // The "dev.session.done" answer; throws with the server's reason when it
    // failed.
    qor::Json command(qor::Json message);
    // Waits (on the server) for the next host line of this type after seq.
    qor::Json wait_line(const std::string& type, std::uint64_t after = 0, int timeout_ms = 20000);
    // Like wait_line, but an absent line is null instead of a failure.
    qor::Json find_line(const std::string& type, std::uint64_t after, int timeout_ms);
    std::uint64_t last_seq();
    qor::Json violations();
    // The connection itself, for a test that speaks the host's protocol.
    std::shared_ptr<qor::Connection> connection() const { return connection_; }

private:
    std::shared_ptr<qor::Connection> connection_;
};

qor::ServerEndpoint local_endpoint();

struct SeenEvent {
    std::uint32_t kind = 0;
    std::wstring text;
    std::wstring detail;
    qor::Json payload;
    std::uint64_t generation = 0;
    std::int32_t value = 0;
};

class HostUnderTest {
public:
    // scripted: the reconnect waits run on a scripted clock (no real waiting);
    // a grant makes it a resumed host.
    explicit HostUnderTest(bool scripted = true,
                           const std::optional<qor::host::reboot::Grant>& grant = std::nullopt);
    ~HostUnderTest();
    HostUnderTest(const HostUnderTest&) = delete;
    HostUnderTest& operator=(const HostUnderTest&) = delete;

    void start() { app.start_network_worker(); }

    // Serves the window's messages until pred holds; false on time-out.
    bool pump_until(const std::function<bool()>& pred, DWORD timeout_ms = 20000);
    void pump_for(DWORD ms);
    // Events stay queued (unseen by the window) while held; release posts
    // them to the window again in order.
    void hold_events(bool on) { hold_ = on; }
    void release_held();

    std::wstring status_text() const;
    std::wstring pc_number_text() const;
    std::wstring ticket_text() const;
    std::wstring hint_text() const;
    bool saw(UiEventKind kind, const std::wstring& text = L"") const;
    std::size_t count(UiEventKind kind) const;
    // The last failure the host recorded, as its code text; empty when none.
    std::string last_failure();

    // What the customer's confirmed operator click does: begin the request
    // and send "host.request" on the registered connection.
    bool request_operator(const std::string& operator_id);

    ScriptedReconnectClock clock;
    std::unique_ptr<qor::diagnostics::Recorder> recorder;
    std::unique_ptr<HostApp> holder;
    HostApp& app;
    std::vector<SeenEvent> events;

private:
    bool hold_ = false;
    std::vector<MSG> held_;
};

// The data folder's credential files: removed, or written with content.
void remove_credentials();
std::string read_file(const std::wstring& name);
void write_file(const std::wstring& name, const std::string& bytes);
std::wstring credential_path(const std::wstring& name);

// An operator of the development server's built-in roster.
inline const std::string kOperatorId = "3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31";

}  // namespace host_server
