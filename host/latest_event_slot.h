// One waiting UI event for a kind where only the newest counts (the operator
// list): while the event that carries it is still the last one posted, a
// newer value replaces the waiting one instead of queueing another window
// message. A flood of such messages from the server then costs one queued
// event, however slowly the UI thread applies them. An event posted in
// between keeps the order: the next value gets a message of its own, after
// it, and the earlier message finds nothing to deliver.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "foundation/json.h"

class LatestEventSlot {
public:
    struct Value {
        qor::Json payload;
        std::uint64_t generation = 0;
        std::uint64_t session_serial = 0;
    };

    // `posted_so_far` is the poster's count of posted events. 0 when the
    // waiting message now carries `value`; otherwise the ticket of a new
    // message the caller posts (then reports with posted or post_failed).
    std::uint64_t offer(Value value, std::uint64_t posted_so_far);
    // The message with `ticket` went out as posted event number `position`.
    void posted(std::uint64_t ticket, std::uint64_t position);
    void post_failed(std::uint64_t ticket);
    // The UI thread, handling the message with `ticket`: the value it
    // delivers, or nothing when a later message carries it.
    std::optional<Value> take(std::uint64_t ticket);
    // What the message with `ticket` would deliver now, leaving it waiting.
    std::optional<Value> peek(std::uint64_t ticket) const;

private:
    static constexpr std::uint64_t unknown_position = UINT64_MAX;

    mutable std::mutex mutex_;  // guards everything below
    std::optional<Value> value_;
    std::uint64_t last_ticket_ = 0;
    std::uint64_t waiting_ticket_ = 0;  // 0: no message is waiting
    std::uint64_t waiting_position_ = unknown_position;
};
