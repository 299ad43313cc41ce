/*
 * Queues outgoing screen messages and cuts them into fragments. push fills current_, or next_
 * behind it; take_fragment sends from current_, and acknowledge or expiry releases it. With
 * pipelining on, a fully sent message moves to awaiting_, so the next can start before the
 * acknowledgement arrives.
 */
#include "direct/screen_send_state.h"

#include <limits>

#include "direct/screen_timing.h"
#include "direct/vlw2_fragment.h"

namespace qor::direct {
namespace {

// A started message is timed from its first fragment and also from when it was queued; an
// unstarted one has only fragment_expiry_ms from queuing.
bool expired(const ScreenSlot& slot, std::uint64_t now) {
    if (!slot.present) return false;
    if (slot.started) {
        return has_passed(now, slot.first_fragment, ScreenSendState::fragment_expiry_ms) ||
               has_passed(now, slot.queued, ScreenSendState::queued_expiry_ms);
    }
    return has_passed(now, slot.queued, ScreenSendState::fragment_expiry_ms);
}

}  // namespace

bool ScreenSendState::push(std::string_view payload, std::uint64_t now, bool anchor) {
    if (payload.empty() || payload.size() > screen_message_limit) return false;
    // The maximum is never handed out, so the increment below cannot wrap to 0.
    if (next_message_id_ == 0 || next_message_id_ == std::numeric_limits<std::uint64_t>::max()) return false;
    if (anchor && anything_in_flight()) return false;
    // A waiting next_ is overwritten by the newer message. With 1 current and 2 waiting, pushing 3
    // drops 2, so ids on the wire can skip; no fragment of 2 had been sent.
    ScreenSlot& slot = current_.present ? next_ : current_;
    slot = ScreenSlot{};
    slot.present = true;
    slot.id = next_message_id_++;
    slot.queued = now;
    slot.payload.assign(payload);
    slot.anchor = anchor;
    return true;
}

void ScreenSendState::count_stall() {
    if (stall_count_ < stall_limit) ++stall_count_;
}

void ScreenSendState::finish_current() {
    if (next_.present) {
        current_ = std::move(next_);
        // A moved-from slot still has present set, so it must be cleared explicitly.
        next_ = ScreenSlot{};
    } else {
        current_ = ScreenSlot{};
    }
}

void ScreenSendState::advance() {
    // An anchor stays in current_ until acknowledged or expired, holding next_ back.
    if (pipelining_ && !awaiting_.present && current_.fully_sent() && !current_.anchor) {
        awaiting_ = std::move(current_);
        current_ = ScreenSlot{};
        finish_current();
    }
}

void ScreenSendState::tick(std::uint64_t now) {
    // Checked before current_, so that finish_current cannot promote a stale message.
    if (expired(next_, now)) next_ = ScreenSlot{};
    if (expired(awaiting_, now)) {
        awaiting_ = ScreenSlot{};
        count_stall();
    }
    if (expired(current_, now)) {
        // An unstarted message sent nothing the peer could answer, so its expiry is no stall.
        if (current_.started) count_stall();
        finish_current();
    }
    advance();
}

bool ScreenSendState::acknowledge(std::uint64_t id) {
    if (awaiting_.present && awaiting_.id == id) {
        awaiting_ = ScreenSlot{};
        // An acknowledgement of a fully sent message ends the run of stalls.
        stall_count_ = 0;
    } else if (current_.present && current_.id == id && current_.fully_sent()) {
        stall_count_ = 0;
        finish_current();
    } else {
        return false;
    }
    advance();
    return true;
}

void ScreenSendState::enable_pipelining() {
    pipelining_ = true;
    advance();
}

// The id counter is left alone, so ids keep rising and a receiver that kept its finished mark does
// not drop the next message.
void ScreenSendState::reset() {
    current_ = ScreenSlot{};
    next_ = ScreenSlot{};
    awaiting_ = ScreenSlot{};
    stall_count_ = 0;
    pipelining_ = false;
}

std::string ScreenSendState::take_fragment(std::string_view own_nonce, std::size_t max_message_size,
                                           const std::function<std::uint64_t()>& now) {
    tick(now());
    if (!current_.present || current_.sent_offset >= current_.payload.size()) return {};
    const std::uint64_t id = current_.id;
    const std::uint64_t offset = current_.sent_offset;
    std::string fragment = encode_fragment(own_nonce, id, current_.payload, offset);
    // The offset has not moved, so the same fragment is tried again on the next call until the
    // message expires.
    if (fragment.empty() || fragment.size() > max_message_size) return {};
    // The clock is read again because encoding takes time: this tick may expire the message and
    // promote another, hence the comparison of id and offset below.
    const std::uint64_t at = now();
    tick(at);
    const std::size_t length = fragment.size() - vlw2_header_size;
    if (!current_.present || current_.id != id || current_.sent_offset != offset || length == 0 ||
        length > current_.payload.size() - offset) {
        return {};
    }
    if (!current_.started) {
        current_.started = true;
        current_.first_fragment = at;
    }
    // The fragment counts as sent once returned; nothing here moves the offset back if the caller
    // fails to send it.
    current_.sent_offset += length;
    advance();
    return fragment;
}

// Age is measured from queuing, not from the first fragment, while a waiting next_ means busy at
// once.
bool ScreenSendState::busy(std::uint64_t now) const {
    return next_.present || (current_.present && has_passed(now, current_.queued, busy_after_ms)) ||
           (awaiting_.present && has_passed(now, awaiting_.queued, busy_after_ms));
}

}  // namespace qor::direct
