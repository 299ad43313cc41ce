/*
 * Moves messages from any number of producers to one send callback through a mutex-guarded deque
 * that a single worker drains in order. An entry keeps the lease it was queued under, and leases
 * are closed or marked unhealthy through atomics, so a send running outside the mutex can see that
 * it went stale. A failure only parks the lease in failed; the worker reports it later, ahead of
 * queued messages. A lease must be acquired before enqueue accepts anything.
 */
#include "direct/signal_queue.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "foundation/json_checks.h"

namespace qor::direct::retry223 {

// Needs the mutex held. The flags are set before the pointer is dropped because the worker may
// hold its own reference: closed silences a pending report, healthy turns the message being sent
// stale. The in-flight counters stay, since the worker resets them when its send returns.
void SignalQueue::Impl::clear_locked() {
    if (current) {
        current->closed = true;
        current->healthy = false;
    }
    current.reset();
    failed.reset();
    queue.clear();
    queued_bytes = 0;
}

// The exchange lets one caller through, so a second loss under the same lease changes nothing. A
// lease replaced meanwhile differs from current and cannot empty its successor's queue.
void SignalQueue::Impl::fail_locked(const std::shared_ptr<Lease>& lease) {
    if (!lease || lease != current || lease->closed.load() || !lease->healthy.exchange(false)) return;
    failed = lease;
    queue.clear();
    queued_bytes = 0;
    wake.notify_all();
}

SignalQueue::SignalQueue(std::uint64_t max_entries, std::uint64_t max_bytes)
    : impl_(std::make_shared<Impl>(std::min(max_entries, entry_ceiling), std::min(max_bytes, byte_ceiling))) {
    // The worker gets its own shared_ptr and no pointer to the SignalQueue, which stop relies on
    // when it detaches.
    worker_ = std::thread([impl = impl_] { Impl::run(impl); });
}

SignalQueue::~SignalQueue() { stop(); }

std::uint64_t SignalQueue::entry_limit() const noexcept { return impl_->entry_limit; }
std::uint64_t SignalQueue::byte_limit() const noexcept { return impl_->byte_limit; }

bool SignalQueue::acquire(std::string_view session_id, std::uint64_t generation, Send send,
                          std::function<void()> on_failure) {
    // Refusals come before any change, so bad arguments leave the present lease working.
    if (!qor::is_lower_hex(session_id, 32) || !send) return false;
    auto lease = std::make_shared<Lease>();
    lease->session_id = std::string(session_id);
    lease->generation = generation;
    lease->send = std::move(send);
    lease->on_failure = std::move(on_failure);
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return false;
    impl_->clear_locked();
    impl_->current = std::move(lease);
    return true;
}

bool SignalQueue::enqueue(const qor::Json& message, StillCurrent still_current) {
    const std::uint64_t size = message.dump().size();
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.stopped || !s.current || !s.current->healthy.load()) return false;
    const std::uint64_t entries = s.queue.size() + (s.in_flight ? 1 : 0);
    // The size test must precede the subtraction, which is unsigned and would wrap. With a limit
    // of 1000, 600 bytes queued and 300 in flight, a message of 100 fits (900 <= 900) and one of
    // 101 does not (900 > 899).
    if (entries < s.entry_limit && size <= s.byte_limit && s.queued_bytes + s.in_flight_bytes <= s.byte_limit - size) {
        s.queue.push_back(Entry{message, size, s.current, std::move(still_current)});
        s.queued_bytes += size;
        s.wake.notify_all();
        return true;
    }
    s.fail_locked(s.current);
    return false;
}

bool SignalQueue::renew() {
    std::shared_ptr<Lease> failed;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped || !impl_->current || impl_->current->closed.load()) return false;
        if (impl_->current->healthy.load()) return true;
        failed = impl_->current;
    }
    // The copy is made without the mutex, so the state is checked again below; a lease installed
    // in between is kept and this call answers false.
    auto fresh = std::make_shared<Lease>();
    fresh->session_id = failed->session_id;
    fresh->generation = failed->generation;
    fresh->send = failed->send;
    fresh->on_failure = failed->on_failure;
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped || impl_->current != failed || failed->closed.load()) return false;
    if (!failed->healthy.load()) {
        impl_->clear_locked();
        impl_->current = std::move(fresh);
    }
    return true;
}

void SignalQueue::release() {
    std::lock_guard lock(impl_->mutex);
    impl_->clear_locked();
    impl_->wake.notify_all();
}

bool SignalQueue::stopped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopped;
}

void SignalQueue::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
        impl_->clear_locked();
        impl_->wake.notify_all();
    }
    // The state mutex is released by now: the worker needs it to wake and see stopped, so joining
    // with it held would never return.
    std::lock_guard lock(stop_mutex_);
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id()) {
        // Stopped from a send or failure callback on the worker: it ends by
        // itself once that call returns, and the shared state outlives it.
        worker_.detach();
        return;
    }
    worker_.join();
}

void SignalQueue::Impl::run(const std::shared_ptr<Impl>& impl) {
    Impl& s = *impl;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return s.stopped || s.failed || !s.queue.empty(); });
        if (s.stopped) return;
        if (s.failed) {
            const std::shared_ptr<Lease> lease = std::exchange(s.failed, nullptr);
            lock.unlock();
            if (!lease->closed.load() && !lease->failure_reported.exchange(true) && lease->on_failure) {
                lease->on_failure();
            }
            lock.lock();
            continue;
        }
        Entry entry = std::move(s.queue.front());
        s.queue.pop_front();
        s.queued_bytes -= entry.size;
        s.in_flight = true;
        s.in_flight_bytes = entry.size;
        // Callbacks run without the mutex, so they can call back into the queue and producers do
        // not wait for a send.
        lock.unlock();

        const std::shared_ptr<Lease> lease = entry.lease;
        const StillCurrent check = std::move(entry.still_current);
        const StillCurrent still_current = [lease, check] {
            if (!lease->healthy.load()) return false;
            if (!check) return true;
            try {
                return check();
            } catch (...) {
                return false;
            }
        };
        bool sent = false;
        if (still_current()) {
            try {
                sent = lease->send(entry.message, still_current);
            } catch (...) {
                sent = false;
            }
        }
        const bool current_now = !sent && still_current();

        lock.lock();
        s.in_flight = false;
        s.in_flight_bytes = 0;
        // A message that is no longer current is dropped: a stale message is
        // never a failure of the lease.
        if (current_now) s.fail_locked(lease);
    }
}

}  // namespace qor::direct::retry223
