// HostApp members that the built-in self-tests set or read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qor {
class UdpTransport;
}

struct HostExit216FixtureState {
    bool exit216_test = false;
    bool exit216_child = false;
    bool return218_test = false;
    bool exit216_close_counting = false;
    bool exit216_block_close = false;
    std::function<void(HWND)> repaint_hook;
    bool cleanup219_test = false;
    std::function<bool(const std::shared_ptr<qor::UdpTransport>&)> udp_send_hook;
    std::function<void(std::shared_ptr<qor::UdpTransport>)> udp_retire_hook;
    std::function<bool(const std::string&)> udp_ready_hook;
    std::uint32_t exit216_close_count = 0;
    // The hand-over child stays alive after its window closed until the
    // harness sets the stop event.
    bool exit216_hold = false;
    std::wstring exit216_fixture_name;
    HANDLE exit216_ready_event = nullptr;
    HANDLE exit216_stop_event = nullptr;
};

// Receives the main window and indicator handles before the shutdown213
// fixture's exception is thrown.
struct ShutdownFixture213 {
    HWND main_window = nullptr;
    HWND support_indicator = nullptr;
};

struct HostSelfTestState {
    bool self_test = false;
    bool shutdown213_test = false;
    std::uint32_t test_result = 0;
    ShutdownFixture213* shutdown_fixture213 = nullptr;
};
