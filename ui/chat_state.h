// The rules of one session's chat, without windows or threads: the
// hello/ready handshake, own texts waiting for their acknowledgement, the
// receiver's rate limits and duplicate check, and the bounded history.
// Every operation takes "now" in milliseconds of a monotonic tick clock;
// every refusal is silent (no message, or an unhandled result).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/session_codecs.h"
#include "host/session_binding.h"

namespace qor::chat211 {

class SessionChat;

inline constexpr std::uint32_t delivery_sending = 0;
inline constexpr std::uint32_t delivery_delivered = 1;
inline constexpr std::uint32_t delivery_not_confirmed = 2;

// The conversation shows at most this much; the oldest entries leave first.
inline constexpr std::size_t max_history_entries = 100;
inline constexpr std::size_t max_history_bytes = 65536;
// Own texts without an acknowledgement yet; the 17th is refused.
inline constexpr std::size_t max_pending_sends = 16;
// Peer text ids remembered for the duplicate check.
inline constexpr std::size_t max_seen_ids = 256;
// An own text not acknowledged within this time is shown as not confirmed.
inline constexpr std::uint64_t ack_timeout_ms = 15000;
// Receiver limit: at most 10 peer texts per 5 s, and new texts at least
// 300 ms apart; the same spacing binds our own sends.
inline constexpr std::uint64_t receive_window_ms = 5000;
inline constexpr std::size_t max_texts_per_window = 10;
inline constexpr std::uint64_t min_text_spacing_ms = 300;
// A hello is repeated at most once a second.
inline constexpr std::uint64_t hello_spacing_ms = 1000;

struct ChatHistoryEntry {
    std::string id;
    std::string text;  // UTF-8
    bool own = false;
    std::uint32_t delivery = delivery_sending;  // meaningful for own entries

    friend bool operator==(const ChatHistoryEntry&, const ChatHistoryEntry&) = default;
};

struct ChatPendingSend {
    std::string id;
    std::uint64_t sent_at = 0;
};

struct ChatApplyResult {
    bool handled = false;
    bool show = false;     // a new peer text arrived
    bool changed = false;  // what the window shows changed
    std::optional<Message> reply;
};

// True for exactly 32 characters of 0-9 and a-f.
bool is_chat_message_id(std::string_view id) noexcept;

// Owned by one SessionChat and used only on its thread.
class ChatState {
public:
    // role 0 is the customer's side (the peer is the operator), 1 the
    // operator's.
    explicit ChatState(int role = 0) : role_(role) {}

    // Binds to the stamp's session, or unbinds for an empty or malformed
    // stamp. The same stamp again changes nothing; any other starts afresh.
    void reset(const SessionStamp& stamp);
    // Marks own texts older than the acknowledgement time-out as not
    // confirmed. False when the clock went back: readiness and everything
    // waiting are dropped then.
    bool expire(std::uint64_t now);
    std::optional<Message> make_hello(std::string_view id, std::uint64_t now);
    std::optional<Message> make_text(std::string_view text, std::string_view id, std::uint64_t now);
    bool is_own_id(std::string_view id) const;
    void trim_history();

    int role() const noexcept { return role_; }
    bool bound() const noexcept { return !request_id_.empty() && !session_id_.empty(); }
    bool peer_ready() const noexcept { return peer_ready_; }
    const std::string& request_id() const noexcept { return request_id_; }
    const std::string& session_id() const noexcept { return session_id_; }
    std::uint64_t session_serial() const noexcept { return session_serial_; }
    const std::deque<ChatHistoryEntry>& history() const noexcept { return history_; }
    std::uint64_t history_bytes() const noexcept { return history_bytes_; }
    std::size_t pending_count() const noexcept { return pending_.size(); }
    std::size_t seen_count() const noexcept { return seen_ids_.size(); }
    const std::string& own_hello_id() const noexcept { return own_hello_id_; }

private:
    friend class SessionChat;

    void append_history(ChatHistoryEntry entry);
    void mark_not_confirmed(std::string_view id);
    bool is_seen(std::string_view id) const;
    void remember_seen(std::string id);

    int role_;
    std::string request_id_;
    std::string session_id_;
    std::uint64_t session_serial_ = 0;
    std::deque<ChatHistoryEntry> history_;
    std::uint64_t history_bytes_ = 0;
    std::vector<ChatPendingSend> pending_;  // oldest first
    std::deque<std::string> seen_ids_;       // oldest first
    std::deque<std::uint64_t> accepted_times_;  // oldest first
    std::string own_hello_id_;
    bool peer_ready_ = false;
    bool clock_started_ = false;
    bool sent_any_ = false;
    bool hello_sent_ = false;
    std::uint64_t last_now_ = 0;
    std::uint64_t last_send_time_ = 0;
    std::uint64_t hello_time_ = 0;
};

}  // namespace qor::chat211
