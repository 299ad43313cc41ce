#include "rtc/callback_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace rtc::impl {

struct CallbackQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool finishing = false;
    std::thread::id thread_id;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return finishing || !tasks.empty(); });
            if (tasks.empty()) return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A user callback's own failure: the library has no one to
                // report it to and goes on with the next one.
            }
            task = nullptr;  // its captures are released outside the lock
            lock.lock();
        }
    }
};

CallbackQueue::CallbackQueue() : state_(std::make_shared<State>()) {
    std::lock_guard lock(state_->mutex);
    std::thread thread([state = state_] { state->run(); });
    state_->thread_id = thread.get_id();
    thread.detach();
}

CallbackQueue::~CallbackQueue() { finish(); }

void CallbackQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finishing) return;
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void CallbackQueue::finish() {
    {
        std::lock_guard lock(state_->mutex);
        state_->finishing = true;
    }
    state_->wake.notify_one();
}

bool CallbackQueue::on_queue_thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread_id == std::this_thread::get_id();
}

}  // namespace rtc::impl
