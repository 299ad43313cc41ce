#include "host/ui_event.h"

bool take_event_slot(std::atomic<std::uint32_t>& counter, std::uint32_t limit) noexcept {
    const std::uint32_t old = counter.fetch_add(1);
    if (old >= limit) {
        counter.fetch_sub(1);
        return false;
    }
    return true;
}

void give_back_event_slot(std::atomic<std::uint32_t>& counter) noexcept {
    std::uint32_t current = counter.load();
    while (current != 0 && !counter.compare_exchange_weak(current, current - 1)) {
    }
}

bool take_single_event(std::atomic<bool>& pending) noexcept { return !pending.exchange(true); }

bool is_session_serial_checked(std::uint32_t kind) noexcept {
    switch (static_cast<UiEventKind>(kind)) {
    case UiEventKind::session_ended:
    case UiEventKind::request_accepted:
    case UiEventKind::request_ended:
    case UiEventKind::end_decision209:
    case UiEventKind::chat211:
    case UiEventKind::file_relay:
    case UiEventKind::file_cancel_request:
    case UiEventKind::support_tools230:
        return true;
    default:
        return false;
    }
}
