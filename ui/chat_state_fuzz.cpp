// Drives one ChatState with a byte-chosen mix of own sends, peer messages
// and clock steps (backwards too), and checks the bounds after every step:
// history, pending sends and seen ids within their limits, the byte count
// exact, and every message the state builds valid on the wire.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/session_codecs.h"
#include "ui/chat_state.h"
#include "ui/session_chat.h"

namespace {

using namespace qor::chat211;

// Reading past the end yields 0 and never touches memory beyond `size`, so an input may stop in
// the middle of a step: the operands it lacks count as zero, and the driving loop ends at its next
// empty() test.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    std::string text() {
        // The modulo caps the length at 23 bytes; an input that runs out first gives a shorter
        // text.
        const std::size_t length = next() % 24;
        std::string out;
        for (std::size_t i = 0; i < length && !empty(); ++i) out.push_back(static_cast<char>(next()));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string id_of(unsigned n) {
    char buffer[33];
    std::snprintf(buffer, sizeof buffer, "%032x", n);
    return buffer;
}

// abort() also works in builds with NDEBUG, where assert() would vanish, and it ends the process
// so that the fuzzer records the input.
void check(bool ok) {
    if (!ok) std::abort();
}

void check_state(const ChatState& state) {
    check(state.history().size() <= max_history_entries);
    check(state.history_bytes() <= max_history_bytes);
    std::uint64_t bytes = 0;
    for (const ChatHistoryEntry& e : state.history()) bytes += e.text.size();
    check(bytes == state.history_bytes());
    check(state.pending_count() <= max_pending_sends);
    check(state.seen_count() <= max_seen_ids);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    ChatState state(0);
    const SessionStamp stamp{"req", "ses", 1};
    state.reset(stamp);
    std::uint64_t now = 100000;
    while (!in.empty()) {
        const std::uint8_t op = in.next();
        // Both sides draw from the same forty ids, so repeats, acknowledgements of own texts and
        // clashes with own ids come up even in short inputs.
        const unsigned id = in.next() % 40;
        switch (op % 8) {
        case 0:
            now += in.next() * 50u;
            break;
        case 1:
            // `now` is unsigned: without the clamp, a step back of 500 from 300 would wrap to a
            // huge time instead of stopping at 0.
            now -= std::min<std::uint64_t>(now, in.next() * 10u);
            break;
        case 2:
            if (auto m = state.make_hello(id_of(id), now)) check(qor::is_valid_chat211_message(*m));
            break;
        case 3:
            if (auto m = state.make_text(in.text(), id_of(id), now)) check(qor::is_valid_chat211_message(*m));
            break;
        case 4:
            state.expire(now);
            break;
        // A remainder of 5, 6 or 7 by 8 leaves 1, 2 or 3 by 4, which becomes the operation: 13
        // gives 5, then 1.
        default: {
            const std::uint32_t operation = op % 4;
            Message m{operation, stamp.requestId, stamp.sessionId, id_of(id),
                      operation == op_text ? in.text() : std::string()};
            const ChatApplyResult r = SessionChat::apply_incoming(state, m, now);
            if (r.reply) check(qor::is_valid_chat211_message(*r.reply));
            check(!r.show || r.handled);
            break;
        }
        }
        check_state(state);
    }
    return 0;
}
