// The paced, bounded, ordered queue that carries file messages to the server
// relay. One worker sends them, one at a time and in order, no faster than a
// token bucket of 131072 bytes per second with a 24576-byte burst. The host
// keeps one queue for its whole life and gives each session a Lease; a new
// lease drops whatever the previous session still had queued.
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
#include "foundation/json.h"
#include "foundation/worker_thread.h"

namespace qor::direct::files::transport226 {

// Sends one relay envelope; writes it only while still_wanted() answers true.
using RelaySend = std::function<bool(const qor::Json& envelope, const std::function<bool()>& still_wanted)>;
// A millisecond tick count (the worker's clock; tests inject their own).
using TickSource = std::function<std::uint64_t()>;

class RelayQueue {
public:
    static constexpr double refill_bytes_per_second = 131072;
    static constexpr std::uint64_t bucket_capacity = 24576;    // the largest burst, and the largest message
    static constexpr std::size_t max_entries = 16;
    static constexpr std::uint64_t max_buffered_bytes = 262144;  // queued + in flight + the new one
    static constexpr std::uint64_t retry_wait_ms = 20;
    static constexpr std::uint64_t max_refill_step_ms = 1000;

    // Starts the worker; throws std::system_error when it cannot.
    RelayQueue();
    explicit RelayQueue(TickSource ticks);
    ~RelayQueue();
    RelayQueue(const RelayQueue&) = delete;
    RelayQueue& operator=(const RelayQueue&) = delete;

    // A new lease for the session (32 lower-case hex), connection generation
    // (not 0) and send function; `failed` is set when a send under it fails.
    // The previous lease ends and its queued messages are dropped.
    bool acquire(std::string_view session_id, std::uint64_t generation, RelaySend send,
                 std::shared_ptr<std::atomic<bool>> failed);
    // Queues one file message of the lease's session in its relay envelope.
    // False, changing nothing, when there is no active lease, the message
    // fails the schema, or the limits would be exceeded.
    bool enqueue(const qor::Json& message);
    // Queued plus in-flight bytes.
    std::uint64_t pending_bytes() const;
    // Ends the current lease and drops what it queued.
    void release();
    // Stops for good and joins the worker (unless called on it). Idempotent.
    void stop();

private:
    struct Lease {
        std::string session_id;
        std::uint64_t generation = 0;
        RelaySend send;
        std::atomic<bool> active{true};
        std::shared_ptr<std::atomic<bool>> failed;
    };
    struct Entry {
        qor::Json envelope;
        std::uint64_t cost = 0;
        std::shared_ptr<Lease> lease;
    };
    // Shared by the holder and the worker; every member under `mutex`.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::deque<Entry> queue;
        std::shared_ptr<Lease> current;
        std::uint64_t queued_bytes = 0;
        std::uint64_t in_flight_bytes = 0;
        bool stopped = false;
        TickSource ticks;
        void clear();  // under mutex
    };

    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    qor::WorkerThread worker_;
};

}  // namespace qor::direct::files::transport226
