// An event that one thread owns and another thread may set: the broker
// service's stop event, which the service's main thread creates, publishes
// for the service's life and closes, and which the control handler sets on
// the dispatcher's thread. Setting and unpublishing exclude each other, so
// once unpublish() has returned no thread still uses the handle and its
// owner may close it.
#pragma once

#include <windows.h>

#include <mutex>

namespace qor::uac {

class PublishedEvent {
public:
    void publish(HANDLE event) {
        std::lock_guard lock(mutex_);
        event_ = event;
    }
    // Waits for a set() in progress; afterwards the event is the owner's alone.
    void unpublish() {
        std::lock_guard lock(mutex_);
        event_ = nullptr;
    }
    // Sets the published event; false when there is none (or SetEvent fails).
    bool set() {
        std::lock_guard lock(mutex_);
        return event_ && SetEvent(event_);
    }

private:
    std::mutex mutex_;
    HANDLE event_ = nullptr;
};

}  // namespace qor::uac
