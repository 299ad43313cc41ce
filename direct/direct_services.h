// The direct peer-to-peer path, its recovery, the signal queue and the UDP
// screen transport as the host core holds them. The direct peer is
// direct/peer.h (the host starts one per session when the server offers the
// direct path); no recovery starts yet, the signal queue lives for HostApp's
// whole life and the UDP transport of each session never starts.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "direct/path.h"
#include "direct/peer.h"
#include "foundation/json.h"
#include "foundation/signal_codecs.h"
#include "foundation/utilities.h"

namespace qor::direct {

namespace retry223 {

class Recovery {
public:
    Path path() const { return Path::closed; }
    std::uint64_t path_epoch() const { return 0; }
    std::shared_ptr<Peer> connected_peer() const { return {}; }
    void handle_message(const qor::Json&) {}
    void fall_back(std::string_view reason) {}
    void close() {}
};

// Bounded queue of outgoing signalling messages with one worker and one
// current lease per session.
class SignalQueue {
public:
    SignalQueue(std::size_t max_entries, std::size_t max_bytes) : max_entries_(max_entries), max_bytes_(max_bytes) {}
    // Drops the current lease and the queued signals.
    void release() {}
    // Stops for good; joins the worker unless called on it.
    void stop() { stopped_.store(true); }
    bool stopped() const { return stopped_.load(); }

private:
    std::size_t max_entries_;
    std::size_t max_bytes_;
    std::atomic<bool> stopped_{false};
};

}  // namespace retry223
}  // namespace qor::direct

// What a recovery's callbacks know about the session they were made for.
struct RecoveryBinding223 {
    HWND main_window = nullptr;
    std::uint64_t connection_generation = 0;
    std::uint64_t session_count = 0;  // compared with HostApp::session_serial
    std::string sessionId;
    std::string requestId;
    std::atomic<bool> active{false};
    std::atomic<std::uint64_t> begin_path_epoch{0};
    std::atomic<std::uint64_t> reported_path_epoch{0};
    std::uint64_t applied_path_epoch = 0;  // UI thread
    std::uint64_t direct_generation = 0;
    std::atomic<std::uint32_t> undelivered_data_events{0};
    std::weak_ptr<qor::direct::retry223::SignalQueue> signal_queue;
};

// The recovery's attempt of a "session.started": true only when
// "directRetryVersion" is the number 1 and "directAttempt" with
// "directAttemptNonce" form a valid attempt; out is cleared first.
inline bool parse_direct_attempt(const qor::Json& session_started, qor::direct::retry223::Attempt& out) {
    out = {};
    if (!session_started.is_object() || !session_started.get("directRetryVersion").is_number() ||
        session_started.get("directRetryVersion").number_or(0) != 1.0) {
        return false;
    }
    return qor::parse_attempt(session_started.get("directAttempt"), session_started.get("directAttemptNonce"), out);
}

namespace qor {

// Screen frames as encrypted datagrams through the server's UDP relay. This
// build has no UDP path: the transport checks what the session gave it and
// then never starts, so frames stay on the relay or direct route.
class UdpTransport {
public:
    using FrameCallback = std::function<void(std::string)>;
    using ReadyCallback = std::function<void()>;

    UdpTransport(std::string host, std::uint16_t port, int role, const std::string& token, const std::string& key,
                 FrameCallback on_frame, ReadyCallback on_ready) {
        if ((role != 1 && role != 2) || qor::base64_decode(token).size() != 16 ||
            qor::base64_decode(key).size() != 32) {
            throw std::invalid_argument("UDP 세션 정보가 올바르지 않습니다.");
        }
    }
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    bool start(std::string& error, const std::function<bool()>& cancelled) {
        error = "UDP 중계를 사용할 수 없습니다.";
        return false;
    }
    bool send_frame(const std::vector<std::uint8_t>&, std::uint32_t, int, int) { return false; }
    // Sets the stop flag; the transport ends its own threads.
    void request_stop() { stop_requested_.store(true); }
    // Stops and joins its threads and closes the socket.
    void close() { request_stop(); }

private:
    std::atomic<bool> stop_requested_{false};
};

}  // namespace qor
