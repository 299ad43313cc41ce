/*
 * Exchanges JSON datagrams with the peer host over one loopback socket: sending writes straight
 * out, while waiting for one id's message reads whatever has arrived and queues it by id, so
 * sessions sharing a client keep their messages apart.
 */
#include "rtc/interop/peer_host_client.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace rtc::impl {

using Clock = std::chrono::steady_clock;

std::uint16_t port_from_environment(const char* name) {
    const char* text = std::getenv(name);
    // Text that does not start with a number gives 0 too, the same as an unset variable.
    return text ? static_cast<std::uint16_t>(std::atoi(text)) : 0;
}

PeerHostClient::PeerHostClient()
    : socket_(AddressFamily::ipv4, SocketAddress::from_numeric("127.0.0.1", 0)),
      host_(*SocketAddress::from_numeric("127.0.0.1", port_from_environment("VLN_RTC_PEER_PORT"))) {}

void PeerHostClient::send(const qor::Json& message) {
    std::string text = message.dump();
    socket_.send_to(host_, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<qor::Json> PeerHostClient::next(int id, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        auto& queue = queues_[id];
        // Checked before the clock, so a message already queued is returned even with a limit of
        // 0.
        if (!queue.empty()) {
            qor::Json m = std::move(queue.front());
            queue.pop_front();
            return m;
        }
        auto now = Clock::now();
        if (now >= end) return std::nullopt;
        waiter_.wait({&socket_}, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
        SocketAddress from;
        // Empties the socket in one go; messages for other ids stay queued until their own call.
        while (auto got = socket_.receive(buffer, from)) {
            try {
                qor::Json m = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
                // A message without an id is filed under -1.
                queues_[m.get("id").int_or(-1)].push_back(std::move(m));
            } catch (const std::exception&) {
                // Not a message of the host's: ignored.
            }
        }
    }
}

}  // namespace rtc::impl
