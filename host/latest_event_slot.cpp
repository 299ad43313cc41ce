#include "host/latest_event_slot.h"

#include <utility>

std::uint64_t LatestEventSlot::offer(Value value, std::uint64_t posted_so_far) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    if (waiting_ticket_ != 0 && waiting_position_ == posted_so_far) return 0;
    waiting_ticket_ = ++last_ticket_;
    waiting_position_ = unknown_position;
    return waiting_ticket_;
}

void LatestEventSlot::posted(std::uint64_t ticket, std::uint64_t position) {
    std::lock_guard lock(mutex_);
    if (waiting_ticket_ == ticket) waiting_position_ = position;
}

void LatestEventSlot::post_failed(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (waiting_ticket_ != ticket) return;
    waiting_ticket_ = 0;
    waiting_position_ = unknown_position;
    value_.reset();
}

std::optional<LatestEventSlot::Value> LatestEventSlot::take(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (ticket == 0 || waiting_ticket_ != ticket) return std::nullopt;
    waiting_ticket_ = 0;
    waiting_position_ = unknown_position;
    std::optional<Value> taken = std::move(value_);
    value_.reset();
    return taken;
}

std::optional<LatestEventSlot::Value> LatestEventSlot::peek(std::uint64_t ticket) const {
    std::lock_guard lock(mutex_);
    if (ticket == 0 || waiting_ticket_ != ticket) return std::nullopt;
    return value_;
}
