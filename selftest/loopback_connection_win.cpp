#include "selftest/loopback_connection_win.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace selftest {
namespace {

void close_socket(SOCKET& s) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
}

}  // namespace

LoopbackConnection::LoopbackConnection() {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close_socket(listener_);
        throw std::runtime_error("loopback listener");
    }
    qor::ServerEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.tls_name = "127.0.0.1";
    endpoint.port = ntohs(address.sin_port);
    endpoint.plaintext = true;
    std::string error;
    if (!connection_->connect(endpoint, error) || (server_side_ = accept(listener_, nullptr, nullptr)) == INVALID_SOCKET) {
        connection_->cancel();
        close_socket(listener_);
        throw std::runtime_error("loopback connect");
    }
}

LoopbackConnection::~LoopbackConnection() {
    connection_->cancel();
    close_socket(server_side_);
    close_socket(listener_);
}

std::optional<std::string> LoopbackConnection::next_line(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (const std::size_t at = received_.find('\n'); at != std::string::npos) {
            std::string line = received_.substr(0, at);
            received_.erase(0, at + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        WSAPOLLFD poll{server_side_, POLLRDNORM, 0};
        if (WSAPoll(&poll, 1, static_cast<INT>(left.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const int got = recv(server_side_, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace selftest
