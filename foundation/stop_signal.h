// Stop requests for worker threads: a source that asks once, tokens that read
// the request, and callbacks that run when it comes.
//
// Same meaning as qor::StopSource / std::stop_token / std::stop_callback.
// Those cannot be used here: a stop_callback destroyed while another thread
// runs it waits on a std::binary_semaphore, and this toolchain's libstdc++
// (no futex on Windows) implements that wait with a shared mutex and
// condition variable whose notifier does not take the mutex, so the wake-up
// can be lost and the waiter sleeps for ever. The same fallback serves
// std::counting_semaphore, std::latch, std::barrier, std::atomic<T>::wait and
// condition_variable_any's stop-token waits. Everything here waits on a
// std::condition_variable under the mutex that guards what it waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qor {

class StopCallback;

namespace stop_detail {

struct State {
    std::mutex mutex;
    std::condition_variable callback_done;  // a running callback returned
    bool stopped = false;                   // written under mutex; read lock-free through `requested`
    std::atomic<bool> requested{false};
    StopCallback* first = nullptr;          // callbacks not run yet, newest first
    StopCallback* running = nullptr;        // the callback request_stop is calling now
    std::thread::id requester;              // the thread inside request_stop
};

}  // namespace stop_detail

// Reads one source's request. A default token can never be stopped.
class StopToken {
public:
    StopToken() noexcept = default;

    bool stop_requested() const noexcept { return state_ && state_->requested.load(std::memory_order_acquire); }
    bool stop_possible() const noexcept { return state_ != nullptr; }

private:
    friend class StopSource;
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<stop_detail::State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<stop_detail::State> state_;
};

class StopSource {
public:
    StopSource() : state_(std::make_shared<stop_detail::State>()) {}

    StopToken get_token() const noexcept { return StopToken(state_); }
    bool stop_requested() const noexcept { return state_ && state_->requested.load(std::memory_order_acquire); }

    // True for the call that made the request. Runs every registered
    // callback on this thread before it returns. A moved-from source has
    // nothing to stop and answers false.
    bool request_stop();

private:
    std::shared_ptr<stop_detail::State> state_;
};

// Runs `callback` once when the token's stop is requested (at once, in the
// constructor, when it already was). The destructor unregisters it; when the
// callback is running on another thread at that moment, it waits until it
// returned, so what the callback touches may be destroyed right after.
class StopCallback {
public:
    StopCallback(const StopToken& token, std::function<void()> callback);
    ~StopCallback();

    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    friend class StopSource;
    std::shared_ptr<stop_detail::State> state_;
    std::function<void()> callback_;
    StopCallback* next_ = nullptr;
    StopCallback* previous_ = nullptr;
};

}  // namespace qor
