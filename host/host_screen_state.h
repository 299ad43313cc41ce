// HostApp members of screen sharing that the host core itself touches while
// it tears a session down.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct HostScreenStateFirst {
    std::mutex screen_state_mutex;  // guards the screen options and the capture state
    std::atomic<bool> clarity210_enabled{false};
    std::atomic<bool> monitor_list_pending{false};
};

struct HostScreenStateSecond {
    std::uint32_t selected_monitor = 0;
    std::uint32_t screen_option_a = 1;
    std::uint32_t screen_option_b = 10;
    std::mutex frame_ack_mutex;
    std::atomic<bool> perf208_enabled{false};
};
