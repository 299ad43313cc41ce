#include "host/reconnect_clock.h"

#include <chrono>

namespace {

class SteadyReconnectClock final : public ReconnectClock {
public:
    std::int64_t now_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void wait(std::condition_variable_any& condition, std::unique_lock<std::mutex>& lock,
              std::optional<std::int64_t> deadline_ns) override {
        if (!deadline_ns) {
            condition.wait(lock);
            return;
        }
        const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(*deadline_ns)};
        condition.wait_until(lock, deadline);
    }
};

}  // namespace

ReconnectClock& steady_reconnect_clock() {
    static SteadyReconnectClock clock;
    return clock;
}
