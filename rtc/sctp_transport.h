// SCTP (RFC 4960) over DTLS (RFC 8261) through usrsctp's AF_CONN sockets:
// one association per peer connection, both sides connecting to port 5000
// once DTLS is up. Messages keep their stream, payload type and the
// per-message reliability (unordered, RFC 3758 partial reliability by
// retransmissions or lifetime); streams are reset on close (RFC 6525).
//
// What send() accepts waits in this transport's queue until usrsctp takes
// it; that queue is what a channel's buffered amount counts. usrsctp's
// events are handled on the I/O thread the owner's post function runs
// tasks on (the ICE transport's), never inside usrsctp's own calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "rtc/stun_message.h"

struct socket;

namespace rtc::impl {

struct SctpReliability {
    bool unordered = false;
    std::optional<std::uint32_t> max_retransmits;
    std::optional<std::uint32_t> max_lifetime_ms;
};

class SctpTransport : public std::enable_shared_from_this<SctpTransport> {
public:
    enum class State { connecting, connected, closed, failed };
    struct Config {
        std::uint16_t local_port = 5000;
        std::uint16_t remote_port = 5000;
        std::uint64_t max_message_size = 262144;  // what this side takes in one message
        std::uint32_t path_mtu = 1200;            // SCTP packet size inside DTLS
    };
    struct Callbacks {
        std::function<bool(ByteView)> output;                   // one SCTP packet for DTLS
        std::function<void(std::function<void()>)> post;        // runs a task on the I/O thread
        std::function<void(State)> state_changed;                // I/O thread
        std::function<void(std::uint16_t stream, std::uint32_t ppid, Bytes message)> message;  // I/O thread
        std::function<void(std::uint16_t stream)> stream_reset;  // the peer reset its side (I/O thread)
    };

    // Makes and binds the socket; connect() starts the association.
    // Throws std::runtime_error when usrsctp refuses the socket.
    static std::shared_ptr<SctpTransport> create(Config config, Callbacks callbacks);
    ~SctpTransport();
    SctpTransport(const SctpTransport&) = delete;
    SctpTransport& operator=(const SctpTransport&) = delete;

    void connect();
    // One SCTP packet from DTLS (I/O thread).
    void incoming(ByteView packet);
    // Queues one message; false when the transport is closed or the
    // message is larger than the remote side takes.
    bool send(std::uint16_t stream, std::uint32_t ppid, ByteView message, const SctpReliability& reliability);
    // Bytes accepted for the stream and not yet handed to SCTP.
    std::uint64_t buffered_amount(std::uint16_t stream) const;
    // Resets the outgoing side of the stream (after what was queued before).
    void reset_stream(std::uint16_t stream);
    void set_remote_max_message_size(std::uint64_t size);
    State state() const;
    // Aborts the association and releases the socket; from any thread but
    // usrsctp's own callbacks.
    void stop();

private:
    struct Outgoing {
        std::uint16_t stream = 0;
        std::uint32_t ppid = 0;
        Bytes data;
        SctpReliability reliability;
        bool reset = false;  // a stream reset waiting behind the messages before it
    };
    struct Incoming {
        Bytes data;
        bool discarding = false;
    };

    SctpTransport(Config config, Callbacks callbacks);
    void open_socket();
    static int on_output(void* address, void* buffer, std::size_t length, std::uint8_t tos, std::uint8_t set_df);
    static void on_upcall(struct socket* sock, void* arg, int flags);
    void schedule_events();
    void handle_events();
    void receive_all();
    void on_notification(const std::uint8_t* data, std::size_t length);
    // Hands queued messages to usrsctp until it has no room; true when
    // anything left the queue.
    bool flush();
    bool send_reset_locked(std::uint16_t stream);
    // 1 sent, 0 no room now, -1 refused (the message is dropped).
    int send_now_locked(std::uint16_t stream, std::uint32_t ppid, ByteView message, const SctpReliability& reliability);
    void set_state(State state);

    Config config_;
    Callbacks callbacks_;

    mutable std::shared_mutex socket_mutex_;  // exclusive only to close the socket
    struct socket* socket_ = nullptr;

    mutable std::mutex send_mutex_;  // guards the queue, the counts and the state
    std::deque<Outgoing> queue_;
    std::map<std::uint16_t, std::uint64_t> buffered_;
    std::uint64_t remote_max_message_size_ = 65536;
    State state_ = State::connecting;
    std::vector<std::uint16_t> pending_resets_;
    std::atomic<bool> events_scheduled_{false};

    // I/O thread only.
    std::map<std::uint16_t, Incoming> incoming_;
    Bytes receive_buffer_;
    Bytes notification_;
    friend struct UsrsctpLibrary;
};

}  // namespace rtc::impl
