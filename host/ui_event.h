// The record a worker thread hands to the UI thread: one heap UiEvent per
// event, posted to the main window with WM_HOST_UI_EVENT. Exactly one party
// frees it: the sender when posting failed, the UI thread after handling it,
// or HostApp::run for events still queued at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "host/session_binding.h"

struct RecoveryBinding223;

// WM_APP + 10 and WM_APP + 220; spelled as numbers so that portable code can
// name them.
inline constexpr unsigned WM_HOST_UI_EVENT = 0x8000 + 10;
inline constexpr unsigned WM_HOST_UI_READY = 0x8000 + 220;

enum class UiEventKind : std::uint32_t {
    status = 0,
    registered = 1,
    session_started = 2,
    session_ended = 3,
    operator_list = 4,
    grades_result = 5,
    request_accepted = 6,
    request_ended = 7,
    reconnect_state = 8,
    direct_signal = 9,
    direct_path = 10,
    direct_data = 11,
    recovery_path = 12,
    reboot = 13,
    end_decision209 = 14,
    support_close211 = 15,
    chat211 = 16,
    file_relay = 17,
    file_cancel_request = 18,
    support_tools230 = 19,
};

struct UiEvent {
    std::uint32_t kind = 0;
    std::wstring text;
    std::wstring detail;
    qor::Json payload;
    std::uint64_t generation = 0;  // 0: no generation check applies
    std::uint64_t session_serial = 0;
    std::int32_t value = 0;
    std::optional<SessionStamp> end_decision_stamp;
    std::optional<SessionStamp> close_stamp;
    std::optional<SessionStamp> chat_stamp;
    std::optional<SessionStamp> tools_stamp;
    bool counted = false;  // holds one of the chat slots
    std::shared_ptr<RecoveryBinding223> recovery_binding;
    std::uint64_t path_epoch = 0;
    std::string bound_request;
    std::uint64_t latest_ticket = 0;  // not 0: the events wait in the run of HostApp::state_event_slot
    bool refused_list = false;        // an operator list that OperatorList::load refuses
};

// Admission limits of events waiting for the UI thread.
inline constexpr std::uint32_t max_queued_chat_events = 16;
inline constexpr std::uint32_t max_queued_file_relay_events = 64;   // fewer than this
inline constexpr std::uint32_t max_queued_file_cancel_events = 8;   // fewer than this

// Takes one of `limit` slots of a counter; false (counter unchanged) when all
// are taken.
bool take_event_slot(std::atomic<std::uint32_t>& counter, std::uint32_t limit) noexcept;
// Gives one slot back; never goes below 0.
void give_back_event_slot(std::atomic<std::uint32_t>& counter) noexcept;
// The one-pending rule: true when the flag was clear (it is set now).
bool take_single_event(std::atomic<bool>& pending) noexcept;

// Kinds dropped when the session serial moved since they were posted.
bool is_session_serial_checked(std::uint32_t kind) noexcept;
