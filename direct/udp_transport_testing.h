// Test doubles of the UDP transport's tests: a relay on a loopback socket,
// a forwarding relay between a host and a receiver, and socket calls with
// faults put in.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "direct/udp_datagram.h"
#include "direct/udp_transport.h"
#include "foundation/unique_handle.h"

namespace qor::testing_udp {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N = udp::kTokenSize>
std::array<std::uint8_t, N> token_bytes(const std::string& base64);
Bytes pattern(std::size_t size);
Bytes ack(const udp::Token& token, std::size_t extra = 0);

template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Datagram {
    Bytes bytes;
    sockaddr_in from{};
};

// A UDP socket on 127.0.0.1 with a port of its own.
class Relay {
public:
    Relay();
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    std::uint16_t port() const { return port_; }
    std::optional<Datagram> receive(std::chrono::milliseconds limit);
    // The next datagram longer than a hello.
    std::optional<Datagram> receive_media(std::chrono::milliseconds limit);
    void drain();
    void send_to(const sockaddr_in& to, const Bytes& bytes);

private:
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
};

// A relay that acknowledges every hello and forwards the host's media to the
// receiver that said hello last; it can flip a bit in every datagram of one
// frame (it opens them with the session key to see which frame they are of).
class Forwarder {
public:
    Forwarder(Relay& relay, const udp::Token& token, const std::string& key_base64);
    ~Forwarder();
    void corrupt_frame(std::uint32_t frame_id) { corrupt_ = frame_id; }

private:
    Relay& relay_;
    udp::Token token_;
    std::string key_;
    std::atomic<std::uint32_t> corrupt_{0xffffffffu};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FaultyIo final : public udp::SocketIo {
public:
    FaultyIo() : real_(udp::winsock_io()) {}
    void fail_sends(int n);
    void reset_receives(int n);
    int resets_left();
    // Media sends wait inside the call until let_go.
    void hold_sends();
    bool wait_held();
    void let_go();
    // Waits until the threads that polled and that sent hellos through this
    // io (a transport's receive and hello threads) have ended.
    bool wait_transport_threads_ended(std::chrono::milliseconds limit);
    // Datagrams the socket handed over.
    std::uint64_t received();
    // Media datagrams the transport tried to send.
    std::uint64_t media_sends();

    int send(SOCKET socket, const std::uint8_t* data, int length, int& error) override;
    int wait_readable(SOCKET socket, int timeout_ms) override;
    int receive(SOCKET socket, std::uint8_t* buffer, int length, int& error) override;

private:
    std::shared_ptr<udp::SocketIo> real_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int failing_sends_ = 0;
    int resets_ = 0;
    bool hold_ = false;
    bool held_ = false;
    UniqueKernelHandle poller_;
    UniqueKernelHandle hello_sender_;
    std::uint64_t received_ = 0;
    std::uint64_t media_sends_ = 0;
};

}  // namespace qor::testing_udp
