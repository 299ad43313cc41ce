// In-process loopback peers for the connection tests: a listener whose kernel
// backlog completes TCP connects without accept(), and the accepted socket in
// blocking mode, driven by the test itself.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qor::testing {

// Winsock for the test process.
struct WinsockScope {
    WinsockScope();
    ~WinsockScope();
};

class PeerSocket {
public:
    PeerSocket() = default;
    explicit PeerSocket(SOCKET s) : socket_(s) {}
    PeerSocket(PeerSocket&& other) noexcept : socket_(other.socket_), pending_(std::move(other.pending_)) {
        other.socket_ = INVALID_SOCKET;
    }
    PeerSocket& operator=(PeerSocket&& other) noexcept;
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;
    ~PeerSocket() { close(); }

    bool valid() const { return socket_ != INVALID_SOCKET; }
    SOCKET get() const { return socket_; }
    void close();

    bool write_all(const std::string& bytes);
    // Reads until a line feed (kept) or until the peer closes; at most limit bytes.
    std::string read_line(std::size_t limit = 16u << 20);
    // Reads exactly n bytes or fewer when the peer closes or time runs out.
    std::string read_exactly(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(10));
    // True when nothing arrives within the time (data or close).
    bool silent_for(std::chrono::milliseconds time);

private:
    SOCKET socket_ = INVALID_SOCKET;
    // Bytes received beyond the last line returned.
    std::string pending_;
};

class Listener {
public:
    explicit Listener(int backlog = 8);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    // The next connection from the backlog, blocking, or an invalid socket
    // when none arrives in time.
    PeerSocket accept(std::chrono::milliseconds within = std::chrono::seconds(10));

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// A loopback port with nothing listening: connects are refused.
std::uint16_t closed_port();

// A listener whose accept queue is full, so further connects get no answer
// and hang until their deadline. Holds the filler connections.
class FullBacklog {
public:
    FullBacklog();
    ~FullBacklog();
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;
    std::uint16_t port() const { return listener_.port(); }

private:
    Listener listener_;
    SOCKET fillers_[8];
};

}  // namespace qor::testing
