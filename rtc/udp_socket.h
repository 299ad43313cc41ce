// The socket layer under ICE: one non-blocking UDP socket, a waiter that
// sleeps until a socket is readable, a timeout passes or another thread
// wakes it, and the local interface addresses. Winsock on Windows
// (udp_socket_win.cpp), POSIX sockets natively (udp_socket_posix.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/socket_address.h"
#include "rtc/stun_message.h"

namespace rtc::impl {

class UdpSocket {
public:
    // Bound to the address (the family's wildcard when empty) and port (0:
    // one the system picks); IPv6 sockets carry IPv6 only. Throws
    // std::runtime_error when the socket cannot be made.
    UdpSocket(AddressFamily family, const std::optional<SocketAddress>& bind_address);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    AddressFamily family() const noexcept { return family_; }
    // The bound address and port (the wildcard address when not bound to one).
    const SocketAddress& local_address() const noexcept { return local_; }
    // Safe from any thread; false when the system refused the datagram.
    bool send_to(const SocketAddress& to, ByteView datagram);
    // One waiting datagram, or nothing; never blocks.
    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, SocketAddress& from);
    std::intptr_t native_handle() const noexcept { return handle_; }

private:
    AddressFamily family_;
    std::intptr_t handle_;
    SocketAddress local_;
};

// Sleeps until one of the sockets is readable, the timeout passes or
// wake() is called from another thread.
class SocketWaiter {
public:
    SocketWaiter();
    ~SocketWaiter();
    SocketWaiter(const SocketWaiter&) = delete;
    SocketWaiter& operator=(const SocketWaiter&) = delete;

    void wake();
    void wait(const std::vector<UdpSocket*>& sockets, int timeout_ms);

private:
    // A loopback socket that wake() sends one byte to.
    std::unique_ptr<UdpSocket> wake_socket_;
};

// Addresses of the interfaces that are up, without link-local ones (they
// need zone ids). Loopback addresses only when nothing else exists.
std::vector<SocketAddress> local_interface_addresses();

// The STUN server's addresses, IPv6 and IPv4 as the resolver orders them.
std::vector<SocketAddress> resolve_server(const std::string& host, std::uint16_t port);

}  // namespace rtc::impl
