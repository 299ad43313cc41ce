#include "foundation/connection_tests/loopback_peer.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace qor::testing {

WinsockScope::WinsockScope() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
}
WinsockScope::~WinsockScope() { WSACleanup(); }

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
        close();
        socket_ = other.socket_;
        pending_ = std::move(other.pending_);
        other.socket_ = INVALID_SOCKET;
    }
    return *this;
}

void PeerSocket::close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
}

bool PeerSocket::write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = ::send(socket_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string PeerSocket::read_line(std::size_t limit) {
    std::string chunk(65536, '\0');
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos || pending_.size() >= limit) {
            const std::size_t take = lf != std::string::npos ? lf + 1 : limit;
            std::string line = pending_.substr(0, take);
            pending_.erase(0, take);
            return line;
        }
        const int got = recv(socket_, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (got <= 0) return std::exchange(pending_, std::string());
        pending_.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::string PeerSocket::read_exactly(std::size_t n, std::chrono::milliseconds within) {
    std::string out = pending_.substr(0, std::min(n, pending_.size()));
    pending_.erase(0, out.size());
    std::string chunk(65536, '\0');
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_, &readable);
        timeval slice{0, 100000};
        if (select(0, &readable, nullptr, nullptr, &slice) <= 0) continue;
        const int want = static_cast<int>(std::min(chunk.size(), n - out.size()));
        const int got = recv(socket_, chunk.data(), want, 0);
        if (got <= 0) break;
        out.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return out;
}

bool PeerSocket::silent_for(std::chrono::milliseconds time) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
    timeval wait{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    return select(0, &readable, nullptr, nullptr, &wait) == 0;
}

Listener::Listener(int backlog) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) throw std::runtime_error("listener socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket_, backlog) != 0) {
        throw std::runtime_error("listener bind");
    }
    int length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

PeerSocket Listener::accept(std::chrono::milliseconds within) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(within).count();
    timeval wait{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return PeerSocket();
    const SOCKET s = ::accept(socket_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return PeerSocket();
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return PeerSocket(s);
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    {
        Listener probe;
        port = probe.port();
    }
    return port;
}

FullBacklog::FullBacklog() : listener_(1) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener_.port());
    for (SOCKET& s : fillers_) {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long non_blocking = 1;
        ioctlsocket(s, FIONBIO, &non_blocking);
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The queue is full once the kernel has completed as many of the fillers'
    // handshakes as it queues: one more than the backlog (the Linux rule, which
    // Wine's sockets follow); the other fillers stay unanswered, as the connect
    // under test will. The bound only ends a wait that would otherwise hang.
    const int queued = 2;
    bool connected[std::size(fillers_)] = {};
    int count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count < queued && std::chrono::steady_clock::now() < deadline) {
        fd_set writable;
        FD_ZERO(&writable);
        for (std::size_t i = 0; i < std::size(fillers_); ++i) {
            if (!connected[i]) FD_SET(fillers_[i], &writable);
        }
        timeval slice{0, 100000};
        if (select(0, nullptr, &writable, nullptr, &slice) <= 0) continue;
        for (std::size_t i = 0; i < std::size(fillers_); ++i) {
            if (connected[i] || !FD_ISSET(fillers_[i], &writable)) continue;
            connected[i] = true;
            ++count;
        }
    }
}

FullBacklog::~FullBacklog() {
    for (SOCKET s : fillers_) closesocket(s);
}

}  // namespace qor::testing
