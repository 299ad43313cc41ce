// The waiting UI events of the kinds that only replace state the window shows
// (status texts, the registration view, operator lists, the reconnect
// button): each is worth applying only until a newer one of its kind comes.
// While the message that carries a run of them is still the last one posted,
// a newer event joins that run instead of queueing another window message,
// and replaces the run's event of its own kind; one of its kind still waiting
// in an older run gives way too. A flood of such events from the server then
// costs one queued message, however slowly the UI thread applies them, and
// the message applies only the newest of each kind. The run keeps the events
// in the order of their last arrival, so the window ends as if every event
// had been applied in turn. An event posted in between keeps the order: the
// next state event gets a message of its own, after it. A newer event takes
// an older one's place only where applying both in turn would leave nothing
// of the older one (supersedes).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/ui_event.h"

class LatestEventSlot {
public:
    // True for the kinds that wait here.
    static bool replaces_state(std::uint32_t kind) noexcept;
    // True when applying `older` and then `newer` leaves the window as
    // applying `newer` alone would.
    static bool supersedes(const UiEvent& newer, const UiEvent& older) noexcept;

    // `posted_so_far` is the poster's count of posted events. 0 when the
    // waiting message now carries `event`; otherwise the ticket of a new
    // message the caller posts (then reports with posted or post_failed).
    std::uint64_t offer(UiEvent event, std::uint64_t posted_so_far);
    // The message with `ticket` went out as posted event number `position`.
    void posted(std::uint64_t ticket, std::uint64_t position);
    void post_failed(std::uint64_t ticket);
    // The UI thread, handling the message with `ticket`: the events it
    // applies in order; none when newer ones of their kinds came since.
    std::vector<UiEvent> take(std::uint64_t ticket);
    // What the message with `ticket` would apply now, leaving it waiting.
    std::vector<UiEvent> peek(std::uint64_t ticket) const;

private:
    static constexpr std::uint64_t unknown_position = UINT64_MAX;
    struct Run {
        std::uint64_t ticket = 0;
        std::vector<UiEvent> events;
    };

    mutable std::mutex mutex_;  // guards everything below
    std::deque<Run> runs_;      // posted and not yet taken, oldest first
    std::uint64_t last_ticket_ = 0;
    std::uint64_t open_ticket_ = 0;  // the newest run; 0 when none can take more
    std::uint64_t open_position_ = unknown_position;
};
