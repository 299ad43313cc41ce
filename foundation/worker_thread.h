// A thread that is asked to stop and joined when its owner goes away, like
// std::jthread but with qor::StopToken (see stop_signal.h for why the
// standard stop machinery is not used).
#pragma once

#include <thread>
#include <type_traits>
#include <utility>

#include "foundation/stop_signal.h"

namespace qor {

class WorkerThread {
public:
    WorkerThread() = default;

    // Calls body(token, args...) when the body takes a StopToken first,
    // otherwise body(args...). A thread that cannot start throws
    // std::system_error, as std::thread does.
    template <class Body, class... Args,
              class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Body>, WorkerThread>>>
    explicit WorkerThread(Body&& body, Args&&... args) {
        if constexpr (std::is_invocable_v<std::decay_t<Body>, StopToken, std::decay_t<Args>...>) {
            thread_ = std::thread(std::forward<Body>(body), source_.get_token(), std::forward<Args>(args)...);
        } else {
            thread_ = std::thread(std::forward<Body>(body), std::forward<Args>(args)...);
        }
    }

    ~WorkerThread() { stop_and_join(); }

    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            stop_and_join();
            source_ = std::move(other.source_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }
    std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

    bool request_stop() { return source_.request_stop(); }
    StopToken get_stop_token() const noexcept { return source_.get_token(); }
    StopSource get_stop_source() const noexcept { return source_; }

private:
    void stop_and_join() noexcept {
        if (!thread_.joinable()) return;
        source_.request_stop();
        thread_.join();
    }

    StopSource source_;
    std::thread thread_;
};

}  // namespace qor
