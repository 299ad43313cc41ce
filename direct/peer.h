// One direct WebRTC connection between the host and the operator's program
// for one support session: the data channels "screen", "control" and
// "file", a route value that only moves forward (negotiating -> direct ->
// relay or closed), a closed list of failure reasons (the first one wins),
// message and buffer limits per channel, a health and send thread, a start
// time-out and a close that never waits for the library's shut-down.
//
// Callbacks: signal_out gets each local "p2p.signal" payload, in order, on
// the peer's own signal thread, never while the peer holds a lock, so an
// owner whose signal_out blocks (a stalled server connection) holds up
// nothing else; message_in gets each inbound message (for "screen" the
// reassembled bytes); path_changed gets every route change with its reason.
// After close no callback starts any more (a signal hand-over that had
// already started may still finish).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "direct/path.h"
#include "foundation/json.h"

namespace qor::direct {

// The message limit of a channel by name; 0 for any other name.
std::size_t channel_message_limit(std::string_view channel) noexcept;

class Peer {
public:
    struct Config {
        bool offerer = true;
        std::string session_token;  // 1..128 of A-Z a-z 0-9 + / _ -
        std::string ice_host;       // the built-in server endpoint's host
        std::uint16_t ice_port = 0; // 38444
        std::uint32_t start_timeout_ms = 6000;  // 1000..30000
    };
    using SignalOut = std::function<void(const qor::Json&)>;
    using MessageIn = std::function<void(const std::string& channel, const std::string& message)>;
    using PathChanged = std::function<void(Path, const std::string& reason)>;
    // Milliseconds of a monotonic clock, by which the peer judges its
    // limits: screen acknowledgements and busy, reassembly, health. The
    // fragment pace and the candidate gap always keep to the steady clock.
    // Called on any of the peer's threads.
    using LimitClock = std::function<std::uint64_t()>;

    // Limits judged on the steady clock.
    Peer(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed);
    Peer(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed, LimitClock clock);
    ~Peer();  // closes without a report
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // True when started and still negotiating or direct; runs once.
    bool start();
    // Closed, with (closed, "session_closed") unless already closed.
    void close();
    void apply_signal(const qor::Json& signal);
    bool send(std::string_view channel, std::string_view payload);
    // A screen message only when nothing is in flight, waiting or unacknowledged.
    bool send_screen_anchor(std::string_view payload);
    bool screen_busy() const;
    bool screen_ready() const;
    bool request_screen_reset();
    std::uint64_t buffered_amount(std::string_view channel) const;
    bool healthy() const;
    Path path() const;
    // The other side asked for the relay.
    void relay_requested();

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qor::direct
