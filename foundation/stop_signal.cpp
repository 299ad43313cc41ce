#include "foundation/stop_signal.h"

namespace qor {

bool StopSource::request_stop() {
    if (!state_) return false;
    stop_detail::State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.stopped) return false;
    state.stopped = true;
    state.requested.store(true, std::memory_order_release);
    state.requester = std::this_thread::get_id();
    while (StopCallback* callback = state.first) {
        state.first = callback->next_;
        if (state.first) state.first->previous_ = nullptr;
        callback->next_ = callback->previous_ = nullptr;
        state.running = callback;
        lock.unlock();
        // The callback may destroy its own StopCallback: nothing of it is
        // touched after this call.
        callback->callback_();
        lock.lock();
        state.running = nullptr;
        state.callback_done.notify_all();
    }
    return true;
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> callback)
    : state_(token.state_), callback_(std::move(callback)) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopped) {
            next_ = state_->first;
            if (next_) next_->previous_ = this;
            state_->first = this;
            return;
        }
    }
    callback_();
}

StopCallback::~StopCallback() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (previous_ || state_->first == this) {
        if (previous_) previous_->next_ = next_;
        else state_->first = next_;
        if (next_) next_->previous_ = previous_;
        return;
    }
    // Running on the requesting thread means the callback destroys itself
    // from inside: waiting would never end.
    if (state_->running == this && state_->requester != std::this_thread::get_id()) {
        state_->callback_done.wait(lock, [this] { return state_->running != this; });
    }
}

}  // namespace qor
