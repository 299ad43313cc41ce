// The text the chat window's history box shows, one block per history
// entry, and the few edits that bring the box from what it shows to what it
// should show. Laying out a long paragraph costs an edit control far more
// than the change itself: a new text appended, the oldest entry leaving and
// a delivery mark changing touch only their own blocks, so the rest of the
// conversation is never laid out again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/chat_state.h"

namespace qor::chat211 {

struct HistoryBlock {
    std::string id;     // the entry's message id
    std::u16string text;  // header line, body, blank line (UTF-16, as the box holds it)
    // Where `text` holds a zero-width space that the rendering put in (not
    // one the writer sent), in ascending order.
    std::vector<std::size_t> breaks;

    friend bool operator==(const HistoryBlock&, const HistoryBlock&) = default;
};

// The block of one entry as the box shows it. `role` 0 is the customer's
// side (the peer is "상담원"), 1 the operator's (the peer is "고객").
HistoryBlock render_history_block(const ChatHistoryEntry& entry, int role);

// The body as the box shows it: every line break as CR LF (an edit control
// breaks lines only there), and a zero-width space after each user-perceived
// character (grapheme cluster) that holds a character outside the Basic
// Multilingual Plane and that another character follows on its line (none
// after a cluster that ends in U+200D), so a
// long run of emoji can wrap between any two without being measured again
// and again for a break. None goes inside a cluster: a flag, a skin tone, a
// sequence joined by U+200D or a keycap stays one character.
struct HistoryBody {
    std::u16string text;
    std::vector<std::size_t> breaks;  // the positions of the zero-width spaces put in
};
HistoryBody history_body(const std::string& utf8);

// Replace `length` UTF-16 units at `start` with `text`.
struct HistoryEdit {
    std::size_t start = 0;
    std::size_t length = 0;
    std::u16string text;

    friend bool operator==(const HistoryEdit&, const HistoryEdit&) = default;
};

// The edits, in order and each on the text the one before left, that turn
// a box showing `shown` into one showing `wanted`; nothing when only
// replacing the whole text does (an entry neither kept in order nor newly
// appended). History only loses entries at its start and gains them at its
// end; an entry kept may change its text.
std::optional<std::vector<HistoryEdit>> history_edits(const std::vector<HistoryBlock>& shown,
                                                       const std::vector<HistoryBlock>& wanted);

// The whole text of `blocks`.
std::u16string history_text(const std::vector<HistoryBlock>& blocks);

// What a copy of the units [start, end) of a box showing `blocks` holds:
// the texts as they were written, without the zero-width spaces the
// rendering put in (those the writer sent stay).
std::u16string history_copy_text(const std::vector<HistoryBlock>& blocks, std::size_t start, std::size_t end);

}  // namespace qor::chat211
