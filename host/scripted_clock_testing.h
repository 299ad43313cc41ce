// A reconnect clock for tests: virtual time that jumps to each deadline the
// waiter asks for, with actions that run at chosen virtual times (outside the
// waiter's lock, as another thread's work would). A wait without a deadline
// really waits, so a test thread can still end it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "host/reconnect_clock.h"

class ScriptedReconnectClock final : public ReconnectClock {
public:
    struct Wait {
        std::int64_t began = 0;                 // virtual time of the call
        std::optional<std::int64_t> deadline;  // what the waiter asked for
    };

    std::int64_t now_ns() override;
    void wait(std::condition_variable_any& condition, std::unique_lock<std::mutex>& lock,
              std::optional<std::int64_t> deadline_ns) override;

    void at(std::int64_t virtual_ns, std::function<void()> action);
    void set_now(std::int64_t virtual_ns);
    std::vector<Wait> waits();

private:
    std::mutex mutex_;
    std::int64_t now_ = 0;
    std::multimap<std::int64_t, std::function<void()>> actions_;
    std::vector<Wait> waits_;
};
