// Screen frames as encrypted datagrams through the server's UDP relay, next
// to the TLS connection: one object per support session. The host side
// (role 1) greets the relay every 2 s, counts the path as working while the
// relay's acknowledgements are less than 5 s old, and sends each frame as
// AES-256-GCM sealed fragments of at most 1150 bytes. The receiving side
// (role 2) opens media datagrams and hands complete frames to a callback.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "direct/udp_datagram.h"
#include "foundation/secret_bytes.h"

namespace qor {

namespace udp {
class GcmCipher;
class FrameAssembler;

// The socket calls of the transport, so that a test can put faults between
// it and Winsock. Errors come back as Winsock error numbers.
class SocketIo {
public:
    virtual ~SocketIo() = default;
    // Bytes sent, or SOCKET_ERROR with error set.
    virtual int send(SOCKET socket, const std::uint8_t* data, int length, int& error) = 0;
    // 1 readable, 0 nothing within the time, -1 failed or in the exception set.
    virtual int wait_readable(SOCKET socket, int timeout_ms) = 0;
    // Bytes received, or SOCKET_ERROR with error set.
    virtual int receive(SOCKET socket, std::uint8_t* buffer, int length, int& error) = 0;
};
std::shared_ptr<SocketIo> winsock_io();
}  // namespace udp

class UdpTransport {
public:
    using FrameCallback = std::function<void(std::vector<std::uint8_t> bytes, std::uint32_t frame_id, int width,
                                             int height)>;
    using ReadyCallback = std::function<void()>;

    // role 1 (host) or 2 (receiver); udpToken and udpKey as Base64 of 16
    // and 32 bytes. Throws std::invalid_argument for bad session data and
    // std::runtime_error when the cipher cannot be set up.
    UdpTransport(std::string host, std::uint16_t port, int role, const std::string& token, const std::string& key,
                 FrameCallback on_frame, ReadyCallback on_ready);
    UdpTransport(std::string host, std::uint16_t port, int role, const std::string& token, const std::string& key,
                 FrameCallback on_frame, ReadyCallback on_ready, std::shared_ptr<udp::SocketIo> io);
    ~UdpTransport();
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // Once per object: resolves the relay (at most 10 s, abandoned when
    // cancelled() answers true or the transport is stopped), opens a
    // non-blocking socket connected to it and starts the receive and hello
    // threads. False with a Korean text in error otherwise.
    bool start(std::string& error, const std::function<bool()>& cancelled);
    // Sends one frame as sealed fragments; false when stopped, when the
    // relay's last acknowledgement is 5 s old or none came, for an empty
    // frame or a size outside 1..65535, or when any fragment could not go.
    bool send_frame(const std::vector<std::uint8_t>& data, std::uint32_t frame_id, int width, int height);
    // Sets the stop flag; the threads end within about 100 ms by themselves.
    void request_stop();
    // Stops, joins the threads (unless called on one of them), waits until
    // no socket lease is held and closes the socket.
    void close();

    bool ready() const noexcept { return ready_.load(); }

    static constexpr std::int64_t kAckFreshMs = 5000;
    static constexpr int kHelloIntervalMs = 2000;

private:
    class SocketLease {
    public:
        SocketLease() = default;
        SocketLease(UdpTransport* owner, SOCKET socket) : owner_(owner), socket_(socket) {}
        SocketLease(SocketLease&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), socket_(other.socket_) {}
        SocketLease& operator=(SocketLease&&) = delete;
        ~SocketLease() { release(); }
        explicit operator bool() const noexcept { return owner_ != nullptr; }
        SOCKET socket() const noexcept { return socket_; }
        void release();

    private:
        UdpTransport* owner_ = nullptr;
        SOCKET socket_ = INVALID_SOCKET;
    };

    SocketLease acquire_lease();
    bool send_datagram(const std::uint8_t* data, std::size_t length);
    bool on_own_thread() const noexcept;
    void receive_loop();
    void hello_loop();
    void handle_datagram(std::span<const std::uint8_t> datagram, udp::FrameAssembler& assembler);
    static std::int64_t now_ms();

    std::string host_;
    std::uint32_t port_ = 0;
    int role_ = 0;
    udp::Token token_{};
    FrameCallback on_frame_;
    ReadyCallback on_ready_;
    std::shared_ptr<udp::SocketIo> io_;

    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;  // with stop_changed_: the hello thread's wait
    std::condition_variable stop_changed_;

    std::mutex socket_mutex_;  // guards socket_ and lease_count_
    std::condition_variable lease_ended_;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint64_t lease_count_ = 0;

    std::mutex close_mutex_;
    bool started_ = false;
    bool winsock_started_ = false;
    std::array<unsigned char, 128> relay_address_{};
    int relay_address_length_ = 0;

    std::atomic<bool> ready_{false};
    std::atomic<std::int64_t> last_ack_ms_{0};
    std::thread receive_thread_;
    std::thread hello_thread_;
    std::unique_ptr<udp::GcmCipher> cipher_;
};

}  // namespace qor
