/*
 * Holds one session's chat as plain data and builds its outgoing hello and text messages. Both
 * builders pass the caller's time through expire() first, so a clock that went back and overdue
 * acknowledgements are dealt with before any spacing rule is judged. A built text enters pending_
 * and history_ together, linked by its id, and expire() later uses that id to mark the entry.
 * Nothing here locks, so one thread must own the object.
 */
#include "ui/chat_state.h"

#include <algorithm>
#include <utility>

#include "foundation/json_checks.h"

namespace qor::chat211 {
namespace {

// The chat's session ids: what the validity rule of a message accepts, so a
// bound state can never build a message that fails it for its ids.
bool is_chat_session_id(std::string_view text) noexcept {
    if (text.empty() || text.size() > 128) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

}  // namespace

bool is_chat_message_id(std::string_view id) noexcept { return is_lower_hex(id, 32); }

void ChatState::reset(const SessionStamp& stamp) {
    // The serial is compared too, so the same two ids under a new serial still clear the
    // conversation.
    if (stamp.session_serial == session_serial_ && stamp.requestId == request_id_ && stamp.sessionId == session_id_) {
        return;
    }
    // Both ids are stored or neither is, so a refused stamp leaves the state unbound.
    if (is_chat_session_id(stamp.requestId) && is_chat_session_id(stamp.sessionId)) {
        request_id_ = stamp.requestId;
        session_id_ = stamp.sessionId;
        session_serial_ = stamp.session_serial;
    } else {
        request_id_.clear();
        session_id_.clear();
        session_serial_ = 0;
    }
    history_.clear();
    history_bytes_ = 0;
    pending_.clear();
    seen_ids_.clear();
    accepted_times_.clear();
    own_hello_id_.clear();
    peer_ready_ = false;
    // The next expire() then takes its time as a new start, even if it is lower than last_now_.
    clock_started_ = false;
    sent_any_ = false;
    hello_sent_ = false;
}

void ChatState::mark_not_confirmed(std::string_view id) {
    for (ChatHistoryEntry& entry : history_) {
        if (entry.own && entry.id == id && entry.delivery == delivery_sending) entry.delivery = delivery_not_confirmed;
    }
}

bool ChatState::expire(std::uint64_t now) {
    if (clock_started_ && now < last_now_) {
        // Nothing measured against the old clock can be trusted any more:
        // what waits for an acknowledgement is given up and the handshake
        // has to be made again.
        for (const ChatPendingSend& pending : pending_) mark_not_confirmed(pending.id);
        pending_.clear();
        peer_ready_ = false;
        sent_any_ = false;
        hello_sent_ = false;
        own_hello_id_.clear();
        accepted_times_.clear();
        last_now_ = now;
        // The new time is already stored, so this call fails but the next one, at the same or a
        // later time, succeeds. history_ and seen_ids_ are kept.
        return false;
    }
    clock_started_ = true;
    last_now_ = now;
    std::erase_if(pending_, [&](const ChatPendingSend& pending) {
        const std::uint64_t age = now >= pending.sent_at ? now - pending.sent_at : 0;
        // A text sent at 1000 still waits at 15999 and is given up at 16000.
        if (age < ack_timeout_ms) return false;
        mark_not_confirmed(pending.id);
        return true;
    });
    return true;
}

bool ChatState::is_own_id(std::string_view id) const {
    for (const ChatHistoryEntry& entry : history_) {
        if (entry.own && entry.id == id) return true;
    }
    // History may have trimmed an entry that still waits, so pending ids are searched as well.
    return std::any_of(pending_.begin(), pending_.end(), [&](const ChatPendingSend& p) { return p.id == id; });
}

std::optional<Message> ChatState::make_hello(std::string_view id, std::uint64_t now) {
    if (!expire(now) || !bound() || peer_ready_ || !is_chat_message_id(id) || is_own_id(id)) return std::nullopt;
    // After a hello at 2000, 2999 is refused and 3000 passes. The unsigned difference cannot wrap,
    // because expire() clears hello_sent_ when the clock goes back.
    if (hello_sent_ && now - hello_time_ < hello_spacing_ms) return std::nullopt;
    own_hello_id_ = std::string(id);
    hello_time_ = now;
    hello_sent_ = true;
    return Message{op_hello, request_id_, session_id_, own_hello_id_, {}};
}

std::optional<Message> ChatState::make_text(std::string_view text, std::string_view id, std::uint64_t now) {
    if (!expire(now) || !bound() || !peer_ready_ || !is_chat_message_id(id)) return std::nullopt;
    Message message{op_text, request_id_, session_id_, std::string(id), std::string(text)};
    // The checks come before the changes below, so a refused text uses up neither a pending place
    // nor the 300 ms spacing.
    if (!is_valid_chat211_message(message)) return std::nullopt;
    if (is_own_id(id) || id == own_hello_id_ || pending_.size() >= max_pending_sends) return std::nullopt;
    if (sent_any_ && now - last_send_time_ < min_text_spacing_ms) return std::nullopt;
    last_send_time_ = now;
    sent_any_ = true;
    pending_.push_back(ChatPendingSend{message.id, now});
    append_history(ChatHistoryEntry{message.id, message.text, true, delivery_sending});
    return message;
}

void ChatState::append_history(ChatHistoryEntry entry) {
    history_bytes_ += entry.text.size();
    history_.push_back(std::move(entry));
    trim_history();
}

void ChatState::trim_history() {
    while (!history_.empty() && (history_.size() > max_history_entries || history_bytes_ > max_history_bytes)) {
        history_bytes_ -= history_.front().text.size();
        history_.pop_front();
    }
}

bool ChatState::is_seen(std::string_view id) const {
    return std::find(seen_ids_.begin(), seen_ids_.end(), id) != seen_ids_.end();
}

void ChatState::remember_seen(std::string id) {
    // Adding the 257th id pushes out the oldest, which is_seen() then no longer finds.
    seen_ids_.push_back(std::move(id));
    while (seen_ids_.size() > max_seen_ids) seen_ids_.pop_front();
}

}  // namespace qor::chat211
