// The sender of "file.status" reports and "file.cancel.result" answers on the
// server connection: a worker that sends the newest report at most once per
// second under the session's lease, and the manager's answers ahead of
// reports without pacing. A failed send ends reporting for the lease.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/json.h"
#include "foundation/worker_thread.h"

namespace qor::direct::files::status227 {

class Reporter {
public:
    using Send = std::function<bool(const qor::Json& message, const std::function<bool()>& still_wanted)>;
    static constexpr std::size_t max_pending_results = 8;
    static constexpr std::uint64_t report_spacing_ms = 1000;

    // Throws std::system_error when the worker cannot start.
    Reporter();
    ~Reporter();
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    bool acquire(const std::string& session_id, std::uint64_t generation, Send send);
    bool submit(const qor::Json& file_status);
    bool enqueue_result(const qor::Json& file_cancel_result);
    void release();
    void stop();

    struct Lease {
        std::string session_id;
        std::uint64_t generation = 0;
        Send send;
        std::atomic<bool> active{true};
    };
    struct Item {
        std::shared_ptr<const qor::Json> message;
        std::shared_ptr<Lease> lease;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::shared_ptr<Lease> lease;
        Item report;
        std::deque<Item> results;
        bool stopped = false;
        void clear();  // under the mutex
    };

private:
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    qor::WorkerThread worker_;
};

}  // namespace qor::direct::files::status227
