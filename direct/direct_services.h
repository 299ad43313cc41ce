// The direct peer-to-peer path, its recovery, the signal queue and the UDP
// screen transport as the host core holds them. This build has no direct
// path yet: sessions run on the server relay, so none of these objects is
// ever made except the signal queue, which HostApp keeps for its whole life.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "direct/path.h"

namespace qor::direct {

class Peer {
public:
    // Marks the peer closed and reports path closed through its callback.
    void close() {}
    void relay_requested() {}
};

namespace retry223 {

class Recovery {
public:
    Path path() const { return Path::closed; }
    std::uint64_t path_epoch() const { return 0; }
    std::shared_ptr<Peer> connected_peer() const { return {}; }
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

namespace qor {

class UdpTransport {
public:
    // Sets the stop flag; the transport ends its own threads.
    void request_stop() { stop_requested_.store(true); }
    // Stops and joins its threads and closes the socket.
    void close() { request_stop(); }

private:
    std::atomic<bool> stop_requested_{false};
};

}  // namespace qor
