#include "host/latest_event_slot.h"

#include <algorithm>
#include <utility>

bool LatestEventSlot::replaces_state(std::uint32_t kind) noexcept {
    switch (static_cast<UiEventKind>(kind)) {
    case UiEventKind::status:
    case UiEventKind::registered:
    case UiEventKind::operator_list:
    case UiEventKind::reconnect_state: return true;
    default: return false;
    }
}

bool LatestEventSlot::supersedes(const UiEvent& newer, const UiEvent& older) noexcept {
    if (newer.kind != older.kind) return false;
    // The window drops an event of a generation that is no longer current.
    // The newer one must reach the window whenever the older one would: a
    // generation that began later ends every earlier one.
    if (newer.generation != 0 && (older.generation == 0 || newer.generation < older.generation)) return false;
    // A refused operator list also empties the list and writes the status
    // line, which an accepted one does not.
    return !older.refused_list || newer.refused_list;
}

std::uint64_t LatestEventSlot::offer(UiEvent event, std::uint64_t posted_so_far) {
    std::lock_guard lock(mutex_);
    for (Run& run : runs_) {
        std::erase_if(run.events, [&event](const UiEvent& waiting) { return supersedes(event, waiting); });
    }
    // Older runs left with nothing deliver nothing; their messages find no run.
    std::erase_if(runs_, [this](const Run& run) { return run.events.empty() && run.ticket != open_ticket_; });
    if (open_ticket_ != 0 && open_position_ == posted_so_far && !runs_.empty() && runs_.back().ticket == open_ticket_) {
        runs_.back().events.push_back(std::move(event));
        return 0;
    }
    Run run;
    run.ticket = ++last_ticket_;
    run.events.push_back(std::move(event));
    runs_.push_back(std::move(run));
    open_ticket_ = last_ticket_;
    open_position_ = unknown_position;
    return open_ticket_;
}

void LatestEventSlot::posted(std::uint64_t ticket, std::uint64_t position) {
    std::lock_guard lock(mutex_);
    if (open_ticket_ == ticket) open_position_ = position;
}

void LatestEventSlot::post_failed(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [ticket](const Run& run) { return run.ticket == ticket; });
    if (open_ticket_ != ticket) return;
    open_ticket_ = 0;
    open_position_ = unknown_position;
}

std::vector<UiEvent> LatestEventSlot::take(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (open_ticket_ == ticket) {
        open_ticket_ = 0;
        open_position_ = unknown_position;
    }
    const auto it = std::find_if(runs_.begin(), runs_.end(), [ticket](const Run& run) { return run.ticket == ticket; });
    if (ticket == 0 || it == runs_.end()) return {};
    std::vector<UiEvent> taken = std::move(it->events);
    runs_.erase(it);
    return taken;
}

std::vector<UiEvent> LatestEventSlot::peek(std::uint64_t ticket) const {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(runs_.begin(), runs_.end(), [ticket](const Run& run) { return run.ticket == ticket; });
    if (ticket == 0 || it == runs_.end()) return {};
    return it->events;
}
