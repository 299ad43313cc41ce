#include "uac/broker_turns.h"

namespace qor::uac {

BrokerTurns::Turn BrokerTurns::acquire(Kind kind) {
    std::unique_lock lock(mutex_);
    std::list<int>& own = kind == Kind::capture ? capture_queue_ : normal_queue_;
    const std::list<int>& other = kind == Kind::capture ? normal_queue_ : capture_queue_;
    own.push_back(0);
    const auto self = std::prev(own.end());
    const auto may_go = [&] {
        if (busy_ || own.begin() != self) return false;
        if (kind == Kind::normal) return other.empty() || consecutive_normal_ < kNormalTurnsBeforeCapture;
        return other.empty() || consecutive_normal_ >= kNormalTurnsBeforeCapture;
    };
    try {
        changed_.wait(lock, may_go);
    } catch (...) {
        own.erase(self);
        lock.unlock();
        changed_.notify_all();
        throw;
    }
    own.erase(self);
    busy_ = true;
    if (kind == Kind::normal && !capture_queue_.empty()) {
        ++consecutive_normal_;
    } else {
        consecutive_normal_ = 0;
    }
    return Turn(this);
}

std::size_t BrokerTurns::waiting(Kind kind) {
    std::lock_guard lock(mutex_);
    return kind == Kind::capture ? capture_queue_.size() : normal_queue_.size();
}

void BrokerTurns::release() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    changed_.notify_all();
}

}  // namespace qor::uac
