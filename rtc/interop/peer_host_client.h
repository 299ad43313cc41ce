// The test side of peer_host.mjs: JSON datagrams on loopback, sorted by
// the peer id they carry. Used by the interop tests and the benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "foundation/json.h"
#include "rtc/udp_socket.h"

namespace rtc::impl {

// The port in the environment variable, or 0.
std::uint16_t port_from_environment(const char* name);

class PeerHostClient {
public:
    // Talks to the host whose port VLN_RTC_PEER_PORT names.
    PeerHostClient();
    void send(const qor::Json& message);
    // The next message for the peer, waiting at most the time given.
    std::optional<qor::Json> next(int id, std::chrono::milliseconds limit);

private:
    UdpSocket socket_;
    SocketAddress host_;
    SocketWaiter waiter_;
    std::map<int, std::deque<qor::Json>> queues_;
};

}  // namespace rtc::impl
