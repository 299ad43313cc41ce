#include "host/scripted_clock_testing.h"

#include <algorithm>

std::int64_t ScriptedReconnectClock::now_ns() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ScriptedReconnectClock::wait(std::condition_variable_any& condition, std::unique_lock<std::mutex>& lock,
                                  std::optional<std::int64_t> deadline_ns) {
    std::function<void()> action;
    {
        std::lock_guard own(mutex_);
        waits_.push_back({now_, deadline_ns});
        const auto next = actions_.begin();
        if (next != actions_.end() && (!deadline_ns || next->first <= *deadline_ns)) {
            now_ = std::max(now_, next->first);
            action = std::move(next->second);
            actions_.erase(next);
        } else if (deadline_ns) {
            now_ = std::max(now_, *deadline_ns);
            return;
        }
    }
    if (action) {
        lock.unlock();
        action();
        lock.lock();
        return;
    }
    condition.wait(lock);
}

void ScriptedReconnectClock::at(std::int64_t virtual_ns, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_.emplace(virtual_ns, std::move(action));
}

void ScriptedReconnectClock::set_now(std::int64_t virtual_ns) {
    std::lock_guard lock(mutex_);
    now_ = virtual_ns;
}

std::vector<ScriptedReconnectClock::Wait> ScriptedReconnectClock::waits() {
    std::lock_guard lock(mutex_);
    return waits_;
}
