/*
 * Does the UDP work through Winsock and the interface listing through the IP Helper API. Winsock
 * must be started before any other call to it, so the constructor and both lookup functions begin
 * with start_winsock. Sockets are made non-blocking, which lets receive run until nothing is left.
 * wait sleeps in select over the given sockets and the waiter's own, and a byte sent to that one
 * wakes it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mswsock.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "rtc/native_socket_address.h"
#include "rtc/udp_socket.h"

namespace rtc::impl {
namespace {

constexpr int receive_buffer_bytes = 1 << 20;  // bursts of DTLS/SCTP datagrams while the thread is busy
constexpr ULONG adapter_buffer_bytes = 16 * 1024;  // GetAdaptersAddresses' advice: start with 15 KB

// If WSAStartup fails, the exception leaves the flag unset, so the next caller tries again.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    });
}

// Handles are stored as intptr_t so that the shared header needs no Winsock types.
SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

UdpSocket::UdpSocket(AddressFamily family, const std::optional<SocketAddress>& bind_address) : family_(family) {
    start_winsock();
    SOCKET s = ::socket(family == AddressFamily::ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        int error = WSAGetLastError();
        throw std::runtime_error("socket: " + std::to_string(error));
    }
    handle_ = static_cast<std::intptr_t>(s);
    // Winsock's socket() has no flag for this, so it takes a second step. If the socket blocked,
    // the drain loop in wait() would hang after the last byte.
    u_long non_blocking = 1;
    ::ioctlsocket(s, FIONBIO, &non_blocking);
    DWORD one = 1;
    if (family == AddressFamily::ipv6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one), sizeof one);
    // Without this an ICMP port-unreachable turns the next recvfrom into
    // WSAECONNRESET and the socket stops reading (KB 263823).
    BOOL no_reset = FALSE;
    // WSAIoctl requires this pointer when no overlapped structure is passed, although the value is
    // not used.
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &no_reset, sizeof no_reset, nullptr, 0, &returned, nullptr, nullptr);
    int buffer = receive_buffer_bytes;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    SocketAddress local = bind_address.value_or(SocketAddress{family, {}, 0});
    sockaddr_storage native{};
    int length = to_native(local, native);
    if (::bind(s, reinterpret_cast<sockaddr*>(&native), length) != 0) {
        // Read before closesocket, which can replace the last error. The socket is closed by hand
        // because the destructor does not run after a throwing constructor.
        int error = WSAGetLastError();
        ::closesocket(s);
        throw std::runtime_error("bind: " + std::to_string(error));
    }
    // Reads back the port the system chose when 0 was asked for; if the address cannot be
    // converted, the requested one is kept.
    length = sizeof native;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&native), &length);
    local_ = from_native(reinterpret_cast<sockaddr*>(&native)).value_or(local);
}

UdpSocket::~UdpSocket() { ::closesocket(as_socket(handle_)); }

bool UdpSocket::send_to(const SocketAddress& to, ByteView datagram) {
    // An IPv6 socket here carries IPv6 only, so an address of the other family is refused before
    // any system call.
    if (to.family != family_) return false;
    sockaddr_storage native{};
    int length = to_native(to, native);
    int sent = ::sendto(as_socket(handle_), reinterpret_cast<const char*>(datagram.data()),
                        static_cast<int>(datagram.size()), 0, reinterpret_cast<sockaddr*>(&native), length);
    return sent == static_cast<int>(datagram.size());
}

std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, SocketAddress& from) {
    for (;;) {
        sockaddr_storage native{};
        int length = sizeof native;
        int got = ::recvfrom(as_socket(handle_), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()),
                             0, reinterpret_cast<sockaddr*>(&native), &length);
        if (got == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // Winsock reports a datagram larger than the buffer as WSAEMSGSIZE and discards the
            // rest of it, so an oversized datagram is skipped and never returned in part.
            if (error == WSAECONNRESET || error == WSAEMSGSIZE) continue;  // one bad datagram, not the socket
            // The usual way out is WSAEWOULDBLOCK, when no datagram is waiting; other errors look
            // the same to the caller.
            return std::nullopt;
        }
        auto address = from_native(reinterpret_cast<sockaddr*>(&native));
        if (!address) continue;
        from = *address;
        return static_cast<std::size_t>(got);
    }
}

void SocketWaiter::wait(const std::vector<UdpSocket*>& sockets, int timeout_ms) {
    // select overwrites the set with the sockets that are ready, so it is built anew on each call.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(as_socket(wake_socket_->native_handle()), &readable);
    for (auto* s : sockets) FD_SET(as_socket(s->native_handle()), &readable);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
    int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready > 0 && FD_ISSET(as_socket(wake_socket_->native_handle()), &readable)) {
        std::uint8_t drain[16];
        SocketAddress from;
        // Takes all pending wake bytes, so that wakes which came together do not end later waits
        // too.
        while (wake_socket_->receive(drain, from)) {
        }
    }
}

std::vector<SocketAddress> local_interface_addresses() {
    start_winsock();
    std::vector<SocketAddress> usable, loopback;
    ULONG size = adapter_buffer_bytes;
    std::vector<std::uint8_t> buffer;
    // Starting from the overflow code lets the loop make its first attempt.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into size: if 20000 bytes are needed, the
    // first try with 16384 fails and the second uses 20000. Adapters may appear between the calls,
    // so a third try is allowed.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return {};
    // The entries and the addresses they point to lie inside buffer, which must not be resized
    // during this walk.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (auto* u = adapter->FirstUnicastAddress; u; u = u->Next) {
            auto a = from_native(u->Address.lpSockaddr);
            if (!a || a->is_link_local() || a->is_unspecified()) continue;
            a->port = 0;
            // Loopback addresses are kept apart, as they are returned only when no other address
            // was found.
            auto& into = a->is_loopback() ? loopback : usable;
            if (std::find(into.begin(), into.end(), *a) == into.end()) into.push_back(*a);
        }
    }
    return usable.empty() ? loopback : usable;
}

std::vector<SocketAddress> resolve_server(const std::string& host, std::uint16_t port) {
    // Resolving a name may be the first use of Winsock in the process.
    start_winsock();
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    std::vector<SocketAddress> out;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return out;
    for (addrinfo* r = result; r; r = r->ai_next) {
        auto a = from_native(r->ai_addr);
        if (!a) continue;
        a->port = port;
        // Keeps the first of equal addresses, so the resolver's order is preserved.
        if (std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
    }
    ::freeaddrinfo(result);
    return out;
}

}  // namespace rtc::impl
