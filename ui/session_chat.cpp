// The receiving side of the chat rules. Portable: the window layer calls it
// with GetTickCount64, the tests with a clock of their own.
#include "ui/session_chat.h"

#include <algorithm>

namespace qor::chat211 {

// Applies one received message to the state and tells the caller what to do: send result.reply,
// redraw on changed, display a text on show. A message that fails a check returns with handled
// still false. Hello and ready are taken at any time, acks and texts only after the handshake.
ChatApplyResult SessionChat::apply_incoming(ChatState& state, const Message& message, std::uint64_t now) {
    ChatApplyResult result;
    if (!state.expire(now) || !state.bound() || !is_valid_chat211_message(message) ||
        message.requestId != state.request_id_ || message.sessionId != state.session_id_) {
        return result;
    }

    switch (message.operation) {
    case op_hello:
        result.handled = true;
        // A repeated hello is answered again but reports no change.
        result.changed = !state.peer_ready_;
        state.peer_ready_ = true;
        result.reply = Message{op_ready, state.request_id_, state.session_id_, message.id, {}};
        return result;
    case op_ready:
        // Only the answer to our own latest hello completes the handshake.
        if (state.own_hello_id_.empty() || state.own_hello_id_ != message.id) return result;
        result.handled = true;
        result.changed = !state.peer_ready_;
        state.peer_ready_ = true;
        return result;
    default:
        break;
    }
    if (!state.peer_ready_) return result;

    if (message.operation == op_ack) {
        auto pending = std::find_if(state.pending_.begin(), state.pending_.end(),
                                    [&](const ChatPendingSend& p) { return p.id == message.id; });
        if (pending == state.pending_.end()) return result;
        // Only our own entry still marked as sending becomes delivered.
        for (ChatHistoryEntry& entry : state.history_) {
            if (entry.own && entry.id == message.id && entry.delivery == delivery_sending) {
                entry.delivery = delivery_delivered;
                result.changed = true;
            }
        }
        state.pending_.erase(pending);
        result.handled = true;
        return result;
    }

    // A text.
    while (!state.accepted_times_.empty() && now - state.accepted_times_.front() >= receive_window_ms) {
        state.accepted_times_.pop_front();
    }
    // A known text skips the spacing rule but not the window's limit.
    const bool seen = state.is_seen(message.id);
    if (state.accepted_times_.size() >= max_texts_per_window) return result;
    if (!seen && !state.accepted_times_.empty() && now - state.accepted_times_.back() < min_text_spacing_ms) {
        return result;
    }
    if (state.is_own_id(message.id) || message.id == state.own_hello_id_) return result;

    // Repeats are counted and acknowledged too, so a peer that missed the first ack gets another,
    // while the text is shown once.
    state.accepted_times_.push_back(now);
    result.handled = true;
    result.reply = Message{op_ack, state.request_id_, state.session_id_, message.id, {}};
    if (!seen) {
        state.remember_seen(message.id);
        state.append_history(ChatHistoryEntry{message.id, message.text, false, delivery_delivered});
        result.show = true;
        result.changed = true;
    }
    return result;
}

}  // namespace qor::chat211
