#include "host/host_app.h"
#include "selftest/selftest_entries.h"

// The built-in window self-tests are not part of this build: each entry
// reports ERROR_NOT_SUPPORTED as its result.
namespace {

std::uint32_t not_supported(HostApp& app) {
    app.self_test = true;
    app.test_result = ERROR_NOT_SUPPORTED;
    return app.test_result;
}

}  // namespace

std::uint32_t HostApp::run_return218_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_clarity210_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_shutdown213_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_shutdown211_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_chat211_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_request212_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_direct_recovery223_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_reboot215_ui_test(HINSTANCE) { return not_supported(*this); }
std::uint32_t HostApp::run_shutdown213_fixture(HINSTANCE, ShutdownFixture213*) { return not_supported(*this); }

std::uint32_t HostApp::run_exit216_child(HINSTANCE, std::wstring_view fixture_name, HANDLE ready_event,
                                         HANDLE stop_event) {
    exit216_test = true;
    exit216_child = true;
    exit216_fixture_name.assign(fixture_name);
    exit216_ready_event = ready_event;
    exit216_stop_event = stop_event;
    return not_supported(*this);
}

std::uint32_t HostApp::samepc214_pair_test(HINSTANCE) { return not_supported(*this); }

std::uint32_t resume_failure209_ui_test() { return ERROR_NOT_SUPPORTED; }
