// SocketAddress to and from the socket API's sockaddr structures, shared by
// the Winsock and the POSIX socket layers (the structures and the byte-order
// calls are the same on both; only the headers that declare them differ).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <optional>

#include "rtc/socket_address.h"

namespace rtc::impl {

#ifdef _WIN32
using NativeAddressLength = int;
#else
using NativeAddressLength = socklen_t;
#endif

// Fills out (zeroed first) with the address and port in network byte order;
// returns the length of the structure used, for bind and sendto.
inline NativeAddressLength to_native(const SocketAddress& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (a.family == AddressFamily::ipv4) {
        auto* s = reinterpret_cast<sockaddr_in*>(&out);
        s->sin_family = AF_INET;
        s->sin_port = htons(a.port);
        std::memcpy(&s->sin_addr, a.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* s = reinterpret_cast<sockaddr_in6*>(&out);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(a.port);
    std::memcpy(&s->sin6_addr, a.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

// An IPv4 or IPv6 address with its port; nothing for any other family.
inline std::optional<SocketAddress> from_native(const sockaddr* s) {
    SocketAddress a;
    if (s->sa_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(s);
        std::memcpy(a.bytes.data(), &v4->sin_addr, 4);
        a.port = ntohs(v4->sin_port);
        return a;
    }
    if (s->sa_family == AF_INET6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(s);
        a.family = AddressFamily::ipv6;
        std::memcpy(a.bytes.data(), &v6->sin6_addr, 16);
        a.port = ntohs(v6->sin6_port);
        return a;
    }
    return std::nullopt;
}

}  // namespace rtc::impl
