// The chat's send queue: envelopes of one SessionChat go out in order on a
// worker thread of their own, so the UI thread never waits for the network.
// Only well-formed chat envelopes of the bound session are taken, at most 16
// at a time. Each queued item carries the Lease of the attachment it was
// queued for; detach kills the lease, and the send itself asks the lease
// under the connection's send lock, so nothing of an old attachment is
// written after detach returns (a write already past that check may finish).
//
// Connection is anything with
//   bool send_if(const qor::Json&, const std::function<bool()>& allow);
// the server connection in the host, a recording double in the tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include "foundation/worker_thread.h"
#include <thread>
#include <utility>

#include "foundation/json.h"

namespace qor::chat211 {

// At most this many envelopes wait; the 17th is refused.
inline constexpr std::size_t max_outbox_items = 16;
// The largest envelope text. Every valid chat text fits (4096 bytes, and at
// most 1000 code points that the writer escapes to two bytes each).
inline constexpr std::size_t max_envelope_bytes = 8192;

// {"type":"relay","channel":"control","sessionId","payload"} and nothing
// else, whose payload is a chat payload of that same session (the host's
// form for "screen.options.applied", the operator's otherwise) and whose
// compact text is at most max_envelope_bytes.
bool check_chat_envelope(const Json& envelope);

template <class Connection>
class BasicOutbox {
public:
    struct Lease {
        // Written under the outbox mutex; read by the send predicate under
        // the connection's send lock, hence atomic.
        std::atomic<bool> alive{true};
    };

    // Starts the worker; std::thread reports a thread it cannot start as
    // std::system_error (resource_unavailable_try_again).
    BasicOutbox() : worker_([this](qor::StopToken stop) { run(stop); }) {}

    ~BasicOutbox() {
        detach();
        {
            // Under the mutex, so the worker cannot miss the stop between
            // testing it and starting to wait.
            std::lock_guard lock(mutex_);
            worker_.request_stop();
        }
        condition_.notify_all();
        if (worker_.joinable()) worker_.join();
        std::lock_guard lock(mutex_);
        lease_.reset();
        connection_.reset();
        queue_.clear();
    }

    BasicOutbox(const BasicOutbox&) = delete;
    BasicOutbox& operator=(const BasicOutbox&) = delete;

    // A different connection (or none) ends the current attachment; the same
    // one again keeps its lease and queue.
    void attach(std::shared_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        if (connection == connection_) return;
        drop_lease();
        connection_ = std::move(connection);
        if (connection_) lease_ = std::make_shared<Lease>();
    }

    void detach() {
        std::lock_guard lock(mutex_);
        drop_lease();
        connection_.reset();
    }

    // True when the envelope was queued.
    bool post(const Json& envelope) {
        if (!check_chat_envelope(envelope)) return false;
        {
            std::lock_guard lock(mutex_);
            if (!connection_ || !lease_ || !lease_->alive.load() || queue_.size() >= max_outbox_items) return false;
            queue_.push_back(Item{connection_, lease_, envelope});
        }
        condition_.notify_one();
        return true;
    }

    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    struct Item {
        std::shared_ptr<Connection> connection;
        std::shared_ptr<Lease> lease;
        Json envelope;
    };

    // mutex_ held.
    void drop_lease() {
        if (lease_) lease_->alive.store(false);
        lease_.reset();
        queue_.clear();
    }

    void run(qor::StopToken stop) {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                condition_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
                if (stop.stop_requested()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!item.lease->alive.load()) continue;
            try {
                const std::shared_ptr<Lease> lease = item.lease;
                item.connection->send_if(item.envelope, [lease] { return lease->alive.load(); });
            } catch (...) {
                // A send that threw is lost like one that was refused: the
                // chat marks the text as not confirmed when no
                // acknowledgement comes.
            }
        }
    }

    // Guards everything below but worker_.
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Item> queue_;  // oldest first
    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Lease> lease_;
    // Last: it starts after, and is joined before, everything it uses.
    qor::WorkerThread worker_;
};

}  // namespace qor::chat211
