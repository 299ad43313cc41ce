// The self-test entries of HostApp: the mode wrappers that set a mode flag
// and run, and the selection of the test that HostApp::run runs.
#include "host/host_app.h"
#include "selftest/selftest_entries.h"
#include "selftest/window_self_tests.h"

std::uint32_t run_window_self_test(HostApp& app, SelfTestRunner runner, std::wstring_view snapshot_path) {
    using R = SelfTestRunner;
    switch (runner) {
    case R::layout: return selftest::layout_ui_smoke_test(app, snapshot_path);
    case R::foreground: return selftest::foreground_ui_smoke_test(app);
    case R::pc_request: return selftest::pc_request_smoke_test(app, snapshot_path);
    case R::updater220: return selftest::updater220_ui_smoke_test(app);
    case R::rdp_pointer: return selftest::rdp_pointer_ui_smoke_test(app);
    case R::screen205: return selftest::screen205_ui_smoke_test(app);
    case R::performance208: return selftest::performance208_ui_smoke_test(app);
    case R::clarity210: return selftest::clarity210_ui_smoke_test(app);
    case R::host_close208: return selftest::host_close208_ui_smoke_test(app);
    case R::request212: return selftest::request212_ui_smoke_test(app);
    case R::operator_search: return selftest::operator_search_smoke_test(app);
    case R::operator_click_confirmation: return selftest::operator_click_confirmation_smoke_test(app);
    case R::connection_ux: return selftest::connection_ux_smoke_test(app);
    case R::shutdown211: return selftest::shutdown211_ui_smoke_test(app);
    case R::shutdown213: return selftest::shutdown213_ui_smoke_test(app);
    case R::exit216: return selftest::exit216_ui_smoke_test(app);
    case R::chat211: return selftest::chat211_ui_smoke_test(app);
    case R::reboot: return selftest::reboot_ui_smoke_test(app);
    case R::reboot_start_consent: return selftest::reboot_start_consent_ui_smoke_test(app);
    case R::reboot_diagnostics: return selftest::reboot_diagnostics_ui_smoke_test(app);
    case R::direct: return selftest::direct_ui_smoke_test(app);
    case R::wan: return selftest::wan_ui_smoke_test(app);
    case R::cleanup219: return selftest::cleanup219_ui_smoke_test(app);
    case R::return218: return selftest::return218_ui_smoke_test(app);
    case R::direct_recovery223: return selftest::direct_recovery223_ui_smoke_test(app);
    case R::reboot215: return selftest::reboot215_ui_smoke_test(app);
    case R::exit216_child_action: return selftest::exit216_child_action(app);
    default: return ERROR_NOT_SUPPORTED;
    }
}

std::uint32_t HostApp::run_return218_ui_test(HINSTANCE instance) {
    return218_test = true;
    exit216_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_clarity210_ui_test(HINSTANCE instance) {
    clarity210_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_shutdown213_ui_test(HINSTANCE instance) {
    shutdown213_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_shutdown211_ui_test(HINSTANCE instance) {
    shutdown211_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_chat211_ui_test(HINSTANCE instance) {
    chat211_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_request212_ui_test(HINSTANCE instance) {
    request212_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_direct_recovery223_ui_test(HINSTANCE instance) {
    direct_recovery223_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_reboot215_ui_test(HINSTANCE instance) {
    reboot215_test = true;
    return run(instance, true, {}, UiTestSelectors{});
}
std::uint32_t HostApp::run_shutdown213_fixture(HINSTANCE instance, ShutdownFixture213* fixture) {
    shutdown_fixture213 = fixture;
    return run(instance, true, {}, UiTestSelectors{});
}

std::uint32_t HostApp::run_exit216_child(HINSTANCE instance, std::wstring_view fixture_name, HANDLE ready_event,
                                         HANDLE stop_event) {
    exit216_test = true;
    exit216_child = true;
    exit216_fixture_name.assign(fixture_name);
    exit216_ready_event = ready_event;
    exit216_stop_event = stop_event;
    return run(instance, true, {}, UiTestSelectors{});
}


