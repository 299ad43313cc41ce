#include "host/worker_signal.h"

#include <chrono>
#include <limits>

void WorkerSignal::stop() {
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    condition.notify_all();
}

bool WorkerSignal::wait_for(std::int64_t ns) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex);
    const clock::time_point now = clock::now();
    clock::time_point deadline = now;
    if (ns > 0) {
        const auto limit = clock::time_point::max() - now;
        deadline = std::chrono::nanoseconds(ns) >= limit ? clock::time_point::max() : now + std::chrono::nanoseconds(ns);
    }
    if (stopped) return false;
    for (;;) {
        const clock::time_point current = clock::now();
        if (current >= deadline) return !stopped;
        if (deadline == clock::time_point::max()) {
            condition.wait(lock);  // an unbounded deadline: only stop ends it
        } else {
            condition.wait_until(lock, deadline);
        }
        if (stopped) return false;
    }
}
