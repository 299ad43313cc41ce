// Name resolution that a cancel or a deadline can abandon: the resolver runs
// on a detached thread that shares only a small State with the waiter, so a
// name service that hangs never holds up the connection, and at most two such
// threads exist per use, so a hanging name service cannot pile up threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/detached_thread.h"

namespace qor {

// One address from the resolver, ready for socket() and connect().
struct ResolvedAddress {
    // Large enough for any socket address; zero beyond the address.
    std::array<unsigned char, 128> storage{};
    int length = 0;
    int family = 0;
    int socket_type = 0;
    int protocol = 0;
};

struct ResolveResult211 {
    // 0 on success, else a Winsock error; 11001 when nothing usable was found.
    int error = 0;
    // At most 32, in the resolver's order.
    std::vector<ResolvedAddress> addresses;
};

namespace connect_wait211 {

// Resolver threads of a use are bounded because an abandoned one keeps
// running until the name service answers.
inline constexpr int max_resolver_threads = 2;

// Resolver threads still running for one use. Held through a shared pointer
// so that a thread still running at process exit keeps its counter alive.
using Slots = std::shared_ptr<std::atomic<int>>;

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable condition;
    std::optional<T> result;
    bool done = false;
};

enum class WaitResult { taken = 0, cancelled = 1, timed_out = 2, missing = 3 };

inline bool take_ticket(const Slots& slots) {
    int n = slots->load();
    while (n < max_resolver_threads) {
        if (slots->compare_exchange_weak(n, n + 1)) return true;
    }
    return false;
}

// The thread body: runs the work, publishes the result, gives the ticket back.
// It never touches the waiter, so it may outlive it.
template <class T, class Work>
void run_resolver(std::shared_ptr<State<T>> state, Slots slots, Work work) {
    std::optional<T> value;
    try {
        value.emplace(work());
    } catch (...) {
        value.reset();
    }
    std::lock_guard lock(state->mutex);
    if (value) state->result = std::move(value);
    state->done = true;
    state->condition.notify_all();
    slots->fetch_sub(1);
}

// Starts work() on a detached thread when a slot is free; nothing when both
// slots are taken or the thread cannot start.
template <class T, class Work>
std::shared_ptr<State<T>> launch(const Slots& slots, Work work) {
    if (!take_ticket(slots)) return nullptr;
    auto state = std::make_shared<State<T>>();
    try {
        start_detached_thread([state, slots, work = std::move(work)]() mutable {
            run_resolver<T, Work>(state, slots, std::move(work));
        });
    } catch (...) {
        slots->fetch_sub(1);
        return nullptr;
    }
    return state;
}

// Waits for the result in slices of 100 ms, giving up when cancelled is set
// or the deadline passes.
template <class T>
WaitResult wait(const std::shared_ptr<State<T>>& state, const std::atomic<bool>& cancelled,
                std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
    out.reset();
    if (!state) return WaitResult::missing;
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (cancelled.load()) return WaitResult::cancelled;
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::timed_out;
        if (!state->done) {
            state->condition.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        if (!state->result) return WaitResult::missing;
        out = std::move(state->result);
        state->result.reset();
        return WaitResult::taken;
    }
}

}  // namespace connect_wait211
}  // namespace qor
