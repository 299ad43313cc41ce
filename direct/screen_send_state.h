// The sending side of the "screen" channel: one message being sent, one
// waiting behind it (a newer one replaces it) and, once pipelining is on,
// one fully sent message waiting for its "frame" acknowledgement. Messages
// that go unacknowledged expire; three expiries in a row are a stall.
// Guarded by the peer's state mutex; times are steady milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qor::direct {

struct ScreenSlot {
    bool present = false;
    std::uint64_t id = 0;
    std::uint64_t queued = 0;
    std::string payload;
    std::uint64_t sent_offset = 0;
    bool anchor = false;
    std::uint64_t first_fragment = 0;
    bool started = false;

    bool fully_sent() const { return present && sent_offset == payload.size(); }
};

class ScreenSendState {
public:
    // A started message unacknowledged this long after its first fragment,
    // or an unstarted one this long after it was queued, is given up.
    static constexpr std::uint64_t fragment_expiry_ms = 1200;
    // A started message is given up this long after it was queued.
    static constexpr std::uint64_t queued_expiry_ms = 2400;
    static constexpr std::uint32_t stall_limit = 3;
    // A message or acknowledgement this late makes the screen busy.
    static constexpr std::uint64_t busy_after_ms = 200;

    bool push(std::string_view payload, std::uint64_t now, bool anchor);
    // Expiries, then advance.
    void tick(std::uint64_t now);
    // The "frame" acknowledgement of id; true when it matched a message.
    bool acknowledge(std::uint64_t id);
    void enable_pipelining();
    void reset();

    // The next fragment of the current message, or empty. now is asked again
    // after the fragment was built, as the peer's clock runs on meanwhile.
    std::string take_fragment(std::string_view own_nonce, std::size_t max_message_size,
                              const std::function<std::uint64_t()>& now);

    bool busy(std::uint64_t now) const;
    bool has_next() const { return next_.present; }
    bool anything_in_flight() const { return current_.present || next_.present || awaiting_.present; }
    std::uint32_t stall_count() const { return stall_count_; }
    bool pipelining() const { return pipelining_; }
    const ScreenSlot& current() const { return current_; }
    const ScreenSlot& next() const { return next_; }
    const ScreenSlot& awaiting() const { return awaiting_; }
    std::uint64_t next_message_id() const { return next_message_id_; }

private:
    void finish_current();
    void advance();
    void count_stall();

    ScreenSlot current_;
    ScreenSlot next_;
    ScreenSlot awaiting_;
    std::uint64_t next_message_id_ = 1;
    std::uint32_t stall_count_ = 0;
    bool pipelining_ = false;
};

}  // namespace qor::direct
