// The waiter's wake-up, the same on both socket layers: one byte sent to a
// loopback socket of its own, which wait() watches beside the others.
#include <cstdint>
#include <memory>

#include "rtc/udp_socket.h"

namespace rtc::impl {

SocketWaiter::SocketWaiter()
    : wake_socket_(std::make_unique<UdpSocket>(AddressFamily::ipv4, SocketAddress::from_numeric("127.0.0.1", 0))) {}

SocketWaiter::~SocketWaiter() = default;

void SocketWaiter::wake() {
    std::uint8_t byte = 0;
    wake_socket_->send_to(wake_socket_->local_address(), ByteView(&byte, 1));
}

}  // namespace rtc::impl
