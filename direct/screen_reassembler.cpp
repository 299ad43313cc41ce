/*
 * Rebuilds messages from fragments that may arrive in any order, copying each payload to its
 * offset in a buffer sized for the whole message. A fragment passes expiry, the sender check and
 * the finished mark before it can claim a partial entry. Completion, expiry and eviction all raise
 * that mark and then prune, which keeps the two pieces of state consistent.
 */
#include "direct/screen_reassembler.h"

#include <algorithm>
#include <cstring>

#include "direct/screen_timing.h"
#include "direct/vlw2_fragment.h"

namespace qor::direct {

void ScreenReassembler::finish_up_to(std::uint64_t id) { highest_finished_ = std::max(highest_finished_, id); }

// Also drops unfinished messages older than the mark: completing 6 while 5 is still partial
// discards 5.
void ScreenReassembler::prune() {
    std::erase_if(partial_, [&](const Partial& p) { return p.id <= highest_finished_; });
}

void ScreenReassembler::expire(std::uint64_t now) {
    // Only the mark moves inside the loop; erasing here would invalidate the iteration.
    for (const Partial& p : partial_)
        if (has_passed(now, p.created, expiry_ms)) finish_up_to(p.id);
    prune();
}

void ScreenReassembler::reset() {
    partial_.clear();
    sender_nonce_.clear();
    highest_finished_ = 0;
}

ReassemblyResult ScreenReassembler::reassemble(std::string_view fragment, std::uint64_t now) {
    const std::optional<FragmentHeader> h = parse_fragment(fragment);
    if (!h) return {true, std::nullopt};
    expire(now);
    if (sender_nonce_.empty()) {
        sender_nonce_ = h->sender_nonce;
    } else if (sender_nonce_ != h->sender_nonce) {
        return {true, std::nullopt};
    }
    // Not an error, since late fragments of a finished message are expected.
    if (h->message_id <= highest_finished_) return {};

    auto it = std::find_if(partial_.begin(), partial_.end(), [&](const Partial& p) { return p.id == h->message_id; });
    if (it == partial_.end()) {
        // With 5 and 6 partial, a fragment of 4 is ignored, while one of 7 evicts 5 and raises the
        // mark to 5.
        if (partial_.size() >= max_partial) {
            const auto oldest =
                std::min_element(partial_.begin(), partial_.end(), [](auto& a, auto& b) { return a.id < b.id; });
            if (h->message_id < oldest->id) return {};
            finish_up_to(oldest->id);
            prune();
        }
        Partial p;
        p.id = h->message_id;
        p.created = now;
        p.fragment_count = h->fragment_count;
        p.buffer.assign(h->total_length, '\0');
        p.have.assign(h->fragment_count, false);
        partial_.push_back(std::move(p));
        it = partial_.end() - 1;
    }
    // Later fragments must agree with the one that sized the buffer, because the offsets below
    // index into it.
    if (it->buffer.size() != h->total_length || it->fragment_count != h->fragment_count) return {true, std::nullopt};

    const std::string_view payload = fragment.substr(vlw2_header_size);
    // A repeat with the same bytes is ignored without counting, otherwise received could reach
    // fragment_count with a gap left. Different bytes are an error.
    if (it->have[h->fragment_index]) {
        const bool same = std::memcmp(it->buffer.data() + h->fragment_offset, payload.data(), payload.size()) == 0;
        return {!same, std::nullopt};
    }
    std::memcpy(it->buffer.data() + h->fragment_offset, payload.data(), payload.size());
    it->have[h->fragment_index] = true;
    if (++it->received < it->fragment_count) return {};

    // The buffer is moved out first because prune erases this entry and invalidates the iterator.
    ScreenMessage done{it->id, sender_nonce_, std::move(it->buffer)};
    finish_up_to(done.id);
    prune();
    return {false, std::move(done)};
}

}  // namespace qor::direct
