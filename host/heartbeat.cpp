#include "host/heartbeat.h"

namespace qor::host::wan {

void Heartbeat::stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    condition.notify_all();
}

bool pong_overdue(std::uint64_t now_ms, std::uint64_t last_activity_ms) noexcept {
    return now_ms >= last_activity_ms && now_ms - last_activity_ms >= pong_timeout_ms;
}

}  // namespace qor::host::wan
