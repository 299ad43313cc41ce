// The thread a peer connection's callbacks run on, and those of its
// channels: one task after the other in the order they were posted, so
// every object's callbacks arrive in order and never inside a call of the
// library's user. The thread is detached and owns only the queue, so the
// last release of a connection, even from inside one of its callbacks,
// never waits for it.
#pragma once

#include <functional>
#include <memory>

namespace rtc::impl {

class CallbackQueue {
public:
    CallbackQueue();
    // Runs what is posted until now, then ends the thread.
    ~CallbackQueue();
    CallbackQueue(const CallbackQueue&) = delete;
    CallbackQueue& operator=(const CallbackQueue&) = delete;

    void post(std::function<void()> task);
    // Tasks posted after this are dropped; those before still run.
    void finish();
    bool on_queue_thread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace rtc::impl
