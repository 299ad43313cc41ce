/*
 * Moves file messages from callers to a send function at a limited rate. acquire installs a lease,
 * enqueue checks, wraps and prices a message and appends it, and run takes entries from the front
 * once its bucket covers their cost. Callers and worker share one State, and the worker gives up
 * its mutex while it sends or waits. A lease ends through its active flag, which also reaches a
 * send already under way.
 */
#include "files/relay_queue.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "files/file_messages.h"
#include "foundation/json_checks.h"

namespace qor::direct::files::transport226 {
namespace {

std::uint64_t steady_ticks() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

void RelayQueue::State::clear() {
    // The entry in flight holds its own reference to the lease, so resetting current is not
    // enough: the flag is what its still_wanted callback reads.
    if (current) current->active = false;
    current.reset();
    queue.clear();
    // in_flight_bytes stays as it is, because the worker resets it when the running send returns.
    queued_bytes = 0;
}

RelayQueue::RelayQueue() : RelayQueue(TickSource(steady_ticks)) {}

RelayQueue::RelayQueue(TickSource ticks) : state_(std::make_shared<State>()) {
    // Must be set before the worker starts: run calls ticks without a check and, the first time,
    // without the lock.
    state_->ticks = ticks ? std::move(ticks) : TickSource(steady_ticks);
    try {
        // The worker captures the shared state and not this, so it can finish after stop has
        // detached it and the queue object is gone.
        worker_ = qor::WorkerThread([state = state_] { run(state); });
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "file relay queue worker");
    }
}

RelayQueue::~RelayQueue() { stop(); }

bool RelayQueue::acquire(std::string_view session_id, std::uint64_t generation, RelaySend send,
                         std::shared_ptr<std::atomic<bool>> failed) {
    if (!qor::is_lower_hex(session_id, 32) || generation == 0 || !send || !failed) return false;
    auto lease = std::make_shared<Lease>();
    lease->session_id = std::string(session_id);
    lease->generation = generation;
    lease->send = std::move(send);
    lease->failed = std::move(failed);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return false;
        state_->clear();
        state_->current = std::move(lease);
    }
    state_->wake.notify_all();
    return true;
}

bool RelayQueue::enqueue(const qor::Json& message) {
    {
        std::lock_guard lock(state_->mutex);
        const std::shared_ptr<Lease>& lease = state_->current;
        if (state_->stopped || !lease || !lease->active.load()) return false;
        if (!validate_file_message(message, lease->session_id)) return false;
        Entry entry{make_file_relay_envelope(message, lease->session_id), 0, lease};
        entry.cost = relay_cost(entry.envelope);
        // run caps the bucket at bucket_capacity, so a dearer message would block the head for
        // good. With messages of cost 22000, eleven make 242000 and a twelfth, at 264000, is
        // refused.
        if (entry.cost > bucket_capacity || state_->queue.size() >= max_entries ||
            state_->queued_bytes + state_->in_flight_bytes + entry.cost > max_buffered_bytes) {
            return false;
        }
        state_->queued_bytes += entry.cost;
        state_->queue.push_back(std::move(entry));
    }
    state_->wake.notify_all();
    return true;
}

std::uint64_t RelayQueue::pending_bytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->queued_bytes + state_->in_flight_bytes;
}

void RelayQueue::release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->clear();
    }
    state_->wake.notify_all();
}

void RelayQueue::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        state_->clear();
    }
    state_->wake.notify_all();
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id()) {
        // Called from a send on the worker itself: it ends on its own once
        // that send returns, and the state outlives it.
        worker_.detach();
    } else {
        worker_.join();
    }
}

void RelayQueue::run(const std::shared_ptr<State>& state) {
    double bucket = 0;
    std::uint64_t last_refill = state->ticks();
    std::shared_ptr<Lease> last_lease;
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopped || !state->queue.empty(); });
        if (state->stopped) return;

        Entry& head = state->queue.front();
        if (!head.lease->active.load()) {
            state->queued_bytes -= head.cost;
            state->queue.pop_front();
            continue;
        }
        // last_lease keeps the old lease alive, so a new one cannot get the same address and be
        // mistaken for it.
        if (head.lease != last_lease) {
            // A new session starts with an empty bucket.
            last_lease = head.lease;
            bucket = 0;
            last_refill = state->ticks();
        }
        const std::uint64_t now = state->ticks();
        // A clock that went back counts as no time. A step of 100 ms adds 13107.2 bytes; a full
        // second adds 131072, which the cap below cuts to 24576.
        const std::uint64_t elapsed = now < last_refill ? 0 : std::min(now - last_refill, max_refill_step_ms);
        last_refill = now;
        bucket = std::min(bucket + static_cast<double>(elapsed) * refill_bytes_per_second / 1000.0,
                          static_cast<double>(bucket_capacity));

        if (head.cost > bucket_capacity || static_cast<double>(head.cost) > bucket) {
            // clear may empty the queue during this wait, so head is not used again; the loop
            // starts over from the checks.
            state->wake.wait_for(lock, std::chrono::milliseconds(retry_wait_ms));
            continue;
        }
        Entry entry = std::move(head);
        state->queue.pop_front();
        state->queued_bytes -= entry.cost;
        state->in_flight_bytes = entry.cost;
        bucket = std::max(0.0, bucket - static_cast<double>(entry.cost));
        // Sending without the lock lets the send function call enqueue, release or stop on this
        // queue without a deadlock.
        lock.unlock();

        bool sent = false;
        if (entry.lease->active.load()) {
            const std::shared_ptr<Lease> lease = entry.lease;
            try {
                sent = lease->send(entry.envelope, [lease] { return lease->active.load(); });
            } catch (...) {
                sent = false;
            }
        }

        lock.lock();
        state->in_flight_bytes = 0;
        bool expected = true;
        // Only a lease that is still active is marked failed. If it was released or replaced
        // during the send, the exchange fails and the new lease's queue stays untouched.
        if (!sent && entry.lease->active.compare_exchange_strong(expected, false)) {
            entry.lease->failed->store(true);
            if (state->current == entry.lease) state->clear();
        }
    }
}

}  // namespace qor::direct::files::transport226
