// The fixture session of the exit hand-over family and the events its tests
// hand to the host, shared with the return and UDP clean-up tests.
#include <mutex>

#include "foundation/session_codecs.h"
#include "host/host_app.h"
#include "selftest/window_self_tests.h"

namespace selftest {
namespace {

constexpr std::uint64_t kExit216Serial = 216;
const char* const kExit216Operator = "exit216-operator";
const char* const kExit216Request = "exit216-request";
const char* const kExit216Session = "exit216-session";
const char* const kExit216Nonce = "216f216f216f216f216f216f216f216f";

}  // namespace

bool bind_exit216_fixture_session(HostApp& app, std::uint64_t generation) {
    if (!app.self_test || !app.exit216_test) return false;
    app.connection_generation = generation;
    bool bound = false;
    {
        std::lock_guard lock(app.binding_mutex);
        app.binding.clear();
        app.session_live = false;
        bound = app.binding.begin_request(kExit216Operator, false) &&
                app.binding.bind_request(kExit216Operator, kExit216Request) &&
                app.binding.bind_session(kExit216Operator, kExit216Request, kExit216Session) &&
                app.binding.requestId == kExit216Request && app.binding.sessionId == kExit216Session &&
                app.binding.confirm_session(kExit216Session, kExit216Request);
    }
    app.session_serial = kExit216Serial;
    app.session_live = bound;
    return bound;
}

std::unique_ptr<UiEvent> make_support_close_event(const std::string& request, const std::string& session,
                                                 const char* nonce, std::uint64_t generation, std::uint64_t serial) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::support_close211);
    event->payload = qor::build_support_close211(request, session, nonce);
    event->generation = generation;
    event->session_serial = serial;
    event->close_stamp = SessionStamp{request, session, serial};
    return event;
}

std::unique_ptr<UiEvent> make_exit216_close_event(std::uint64_t generation) {
    return make_support_close_event(kExit216Request, kExit216Session, kExit216Nonce, generation, kExit216Serial);
}

void post_reboot_requested_fixture(HostApp& app, std::uint64_t generation) {
    auto event = std::make_unique<UiEvent>();
    event->kind = static_cast<std::uint32_t>(UiEventKind::reboot);
    event->payload = qor::Json{{"type", "reboot.requested"}};
    event->generation = generation;
    event->session_serial = app.session_serial.load();
    app.on_ui_event(std::move(event));
}

}  // namespace selftest
