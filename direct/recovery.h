// Keeps a support session's direct path coming back after it breaks. One
// direct peer per attempt; the operator's program and the host agree
// through "p2p.retry" which attempt is current and when its peer may carry
// traffic ("ready" -> "commit"); a failed attempt falls back to the relay,
// and after a back-off of 5, 15, 30 or 60 s the host asks for the next one
// with "begin" every 2 s until the operator answers "start". Failures that
// another attempt cannot cure end the recovery for the rest of the session.
//
// Every public operation that changes state runs under one operation lock;
// peer calls that may call back (start, apply_signal, close) are deferred
// until the outermost operation let go of it, and the owner's callbacks are
// called with it held but never under the state mutex. At most one peer
// start runs in the whole process at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "direct/path.h"
#include "direct/peer.h"
#include "foundation/json.h"
#include "foundation/signal_codecs.h"

namespace qor::direct::retry223 {

// What the recovery uses of one attempt's peer; the production one is a
// qor::direct::Peer (make_attempt_peer).
class AttemptPeer {
public:
    virtual ~AttemptPeer() = default;
    virtual bool start() = 0;
    virtual void close() = 0;
    virtual void apply_signal(const Json& signal) = 0;
    virtual bool healthy() const = 0;
    virtual Path path() const = 0;
    // The peer the session's senders use; empty for a peer of a test.
    virtual std::shared_ptr<Peer> peer() const = 0;
};

using AttemptPeerFactory = std::function<std::shared_ptr<AttemptPeer>(
    Peer::Config, Peer::SignalOut, Peer::MessageIn, Peer::PathChanged)>;

std::shared_ptr<AttemptPeer> make_attempt_peer(Peer::Config config, Peer::SignalOut signal_out,
                                               Peer::MessageIn message_in, Peer::PathChanged path_changed);

// How attempts get their peers and what "now" is (milliseconds of a
// monotonic clock); empty members are the real ones.
struct RecoveryEnvironment {
    AttemptPeerFactory make_peer;
    std::function<std::uint64_t()> now_ms;
};

class Recovery {
public:
    struct Config {
        bool offerer = true;
        std::string session_token;   // 1..128 of A-Z a-z 0-9 + / _ -
        std::string ice_host;        // the built-in server host
        std::uint16_t ice_port = 0;  // 38444
        Attempt first_attempt;
    };
    using Environment = RecoveryEnvironment;
    using SignalOut = std::function<void(const Json&)>;
    using MessageIn = std::function<void(const std::string& channel, const std::string& text)>;
    using PathChanged = std::function<void(Path, const std::string& reason)>;

    Recovery(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed,
             Environment environment = {});
    ~Recovery();  // as close
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;

    // Starts the first attempt; true while running (again: no change),
    // false for a refused configuration or after close.
    bool begin();
    // An operator message: "p2p.retry", a tagged "p2p.signal" or the plain
    // relay report.
    void handle_message(const Json& message);
    // The periodic step: health of the direct path, "ready", "begin",
    // a start that waited for the process-wide start.
    void tick();
    void fall_back(std::string_view reason);
    // For good, without callbacks.
    void close();

    // The peer that may carry the session's traffic now, or empty.
    std::shared_ptr<Peer> connected_peer() const;
    std::shared_ptr<AttemptPeer> connected_attempt() const;
    Path path() const;
    std::uint64_t path_epoch() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace qor::direct::retry223
