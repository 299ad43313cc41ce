// The bounded, ordered queue that carries the recovery's outgoing signalling
// messages to the server connection on a worker of its own. Producers run on
// WebRTC and UI threads that must never wait for the network: enqueue only
// takes the queue's mutex. The right to send belongs to one Lease per
// session; a lease that loses a message (a limit hit, or a send that failed
// while the message was still current) fails as a whole, is reported once to
// its owner and can be renewed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/json.h"

namespace qor::direct::retry223 {

class SignalQueue {
public:
    static constexpr std::uint64_t entry_ceiling = 192;
    static constexpr std::uint64_t byte_ceiling = 524288;

    using StillCurrent = std::function<bool()>;
    // Delivers one message; writes it only while still_current() answers
    // true at the moment of writing; true when it was sent.
    using Send = std::function<bool(const qor::Json& message, const StillCurrent& still_current)>;

    struct Lease {
        std::string session_id;
        std::uint64_t generation = 0;
        Send send;
        std::function<void()> on_failure;  // may be empty
        std::atomic<bool> healthy{true};
        std::atomic<bool> closed{false};
        std::atomic<bool> failure_reported{false};
    };

    // Limits are cut to the ceilings above. Starts the worker; throws
    // std::system_error when it cannot.
    SignalQueue(std::uint64_t max_entries, std::uint64_t max_bytes);
    ~SignalQueue();
    SignalQueue(const SignalQueue&) = delete;
    SignalQueue& operator=(const SignalQueue&) = delete;

    // Installs a new lease for the session (32 lower-case hex characters);
    // the previous lease is closed and what it queued is dropped, with its
    // pending failure report.
    bool acquire(std::string_view session_id, std::uint64_t generation, Send send,
                 std::function<void()> on_failure);
    // Queues one message under the current lease; the optional check is
    // asked again right before the message is written. A message that does
    // not fit fails the lease.
    bool enqueue(const qor::Json& message, StillCurrent still_current = {});
    // True when the current lease is healthy, or a failed one was replaced
    // by a fresh lease of the same session; false without a live lease.
    bool renew();
    // Ends the current lease and drops what waits.
    void release();
    // Ends the queue for good and joins the worker. Idempotent.
    void stop();
    bool stopped() const;

    std::uint64_t entry_limit() const noexcept;
    std::uint64_t byte_limit() const noexcept;

private:
    struct Entry {
        qor::Json message;
        std::uint64_t size = 0;
        std::shared_ptr<Lease> lease;
        StillCurrent still_current;
    };

    struct Impl {
        Impl(std::uint64_t entries, std::uint64_t bytes) : entry_limit(entries), byte_limit(bytes) {}
        const std::uint64_t entry_limit;
        const std::uint64_t byte_limit;
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<Entry> queue;
        std::shared_ptr<Lease> current;
        std::shared_ptr<Lease> failed;
        std::uint64_t queued_bytes = 0;
        std::uint64_t in_flight_bytes = 0;
        bool in_flight = false;
        bool stopped = false;

        void clear_locked();
        // Marks the lease failed once, when it is the current, open and still
        // healthy one; drops what waits and wakes the worker to report it.
        void fail_locked(const std::shared_ptr<Lease>& lease);
        static void run(const std::shared_ptr<Impl>& impl);
    };

    std::shared_ptr<Impl> impl_;
    std::thread worker_;
    std::mutex stop_mutex_;  // serialises stop's join
};

}  // namespace qor::direct::retry223
