/*
 * Opens and reads UDP sockets through POSIX calls, converting addresses with to_native and
 * from_native. SocketWaiter::wait does not tell which socket is ready, so its caller has to try
 * receive on each and take an empty result as normal. The waiter's own socket is polled with the
 * others, so a byte sent to it ends the sleep. The two address lookups drop duplicates and return
 * an empty list on failure.
 */
#include "rtc/udp_socket.h"

#include "rtc/native_socket_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace rtc::impl {
namespace {

constexpr int receive_buffer_bytes = 1 << 20;  // bursts of DTLS/SCTP datagrams while the thread is busy

}  // namespace

UdpSocket::UdpSocket(AddressFamily family, const std::optional<SocketAddress>& bind_address) : family_(family) {
    // The flags take effect at creation, so a program started by another thread's fork and exec
    // cannot inherit the descriptor. receive() and the drain loop in wait() rely on the socket not
    // blocking.
    int fd = ::socket(family == AddressFamily::ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    handle_ = fd;
    int one = 1;
    // Without this an IPv6 wildcard socket could also claim IPv4 and clash with an IPv4 socket on
    // the same port.
    if (family == AddressFamily::ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Only a request: the system may grant less, and the result is not checked.
    int buffer = receive_buffer_bytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    SocketAddress local = bind_address.value_or(SocketAddress{family, {}, 0});
    sockaddr_storage native{};
    socklen_t length = to_native(local, native);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&native), length) != 0) {
        // close() may change errno, so it is saved first. The destructor does not run when a
        // constructor throws, hence the close here.
        int error = errno;
        ::close(fd);
        throw std::runtime_error("bind: " + std::string(std::strerror(error)));
    }
    // Asks for the bound address, since a requested port of 0 has by now become a real one.
    length = sizeof native;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&native), &length);
    local_ = from_native(reinterpret_cast<sockaddr*>(&native)).value_or(local);
}

UdpSocket::~UdpSocket() { ::close(static_cast<int>(handle_)); }

bool UdpSocket::send_to(const SocketAddress& to, ByteView datagram) {
    if (to.family != family_) return false;
    sockaddr_storage native{};
    socklen_t length = to_native(to, native);
    ssize_t sent = ::sendto(static_cast<int>(handle_), datagram.data(), datagram.size(), MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr*>(&native), length);
    // A failed call gives -1, which matches no size. A full send buffer also ends here as false,
    // without a retry.
    return sent == static_cast<ssize_t>(datagram.size());
}

// An empty datagram returns 0, which differs from nothing, so callers must test the optional and
// not the number. A datagram longer than the buffer is cut to the buffer's size.
std::optional<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, SocketAddress& from) {
    for (;;) {
        sockaddr_storage native{};
        socklen_t length = sizeof native;
        ssize_t got = ::recvfrom(static_cast<int>(handle_), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&native), &length);
        if (got < 0) {
            if (errno == EINTR) continue;
            // ECONNREFUSED from an earlier send's ICMP error says nothing of this socket.
            if (errno == ECONNREFUSED) continue;
            return std::nullopt;
        }
        auto address = from_native(reinterpret_cast<sockaddr*>(&native));
        // A sender that cannot be converted costs its datagram; from stays unchanged and the next
        // one is read.
        if (!address) continue;
        from = *address;
        return static_cast<std::size_t>(got);
    }
}

void SocketWaiter::wait(const std::vector<UdpSocket*>& sockets, int timeout_ms) {
    std::vector<pollfd> fds;
    // The wake socket goes in first, so that fds[0] below refers to it.
    fds.push_back({static_cast<int>(wake_socket_->native_handle()), POLLIN, 0});
    for (auto* s : sockets) fds.push_back({static_cast<int>(s->native_handle()), POLLIN, 0});
    // A signal can end poll early with -1, so a return does not prove that anything is readable.
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        std::uint8_t drain[16];
        SocketAddress from;
        // Reads until empty, so several wakes merge into one; a byte left behind would end the
        // next wait at once.
        while (wake_socket_->receive(drain, from)) {
        }
    }
}

std::vector<SocketAddress> local_interface_addresses() {
    std::vector<SocketAddress> usable, loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs can list an interface without an address, leaving ifa_addr null.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
        auto a = from_native(i->ifa_addr);
        if (!a || a->is_link_local() || a->is_unspecified()) continue;
        a->port = 0;
        auto& into = a->is_loopback() ? loopback : usable;
        if (std::find(into.begin(), into.end(), *a) == into.end()) into.push_back(*a);
    }
    ::freeifaddrs(list);
    return usable.empty() ? loopback : usable;
}

std::vector<SocketAddress> resolve_server(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    // Without a socket type, getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* result = nullptr;
    std::vector<SocketAddress> out;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return out;
    for (addrinfo* r = result; r; r = r->ai_next) {
        auto a = from_native(r->ai_addr);
        if (!a) continue;
        // No service was passed to getaddrinfo, so the port is filled in here.
        a->port = port;
        if (std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
    }
    ::freeaddrinfo(result);
    return out;
}

}  // namespace rtc::impl
