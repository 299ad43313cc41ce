/*
 * Runs one SCTP association on usrsctp, with callbacks in place of a network. Packets enter
 * through incoming and leave through on_output; create opens the socket and connect starts the
 * association. The library's upcall only posts a task, in which handle_events reads messages and
 * notifications, updates the state and flushes the queue. send goes straight to usrsctp while
 * nothing is queued and otherwise stores a copy, which keeps the order. send_mutex_ guards state
 * and queue, socket_mutex_ the socket pointer; where both are needed, send_mutex_ is taken first.
 */
#include "rtc/sctp_transport.h"

#include <usrsctp.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace rtc::impl {
namespace {

// Asked for in both directions, so stream numbers run from 0 to 1023 at most.
constexpr std::uint16_t stream_count = 1024;
constexpr int socket_buffer_bytes = 4 * 1024 * 1024;

// Swaps the bytes on little-endian machines: port 5000 is 0x1388 and becomes 0x8813.
std::uint16_t to_network(std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<std::uint16_t>(value << 8 | value >> 8);
    return value;
}
// The swap is its own inverse, so the same function also turns a received ppid back to host order:
// 51 becomes 0x33000000, and that becomes 51 again.
std::uint32_t to_network(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little)
        return value << 24 | (value & 0xff00) << 8 | (value >> 8 & 0xff00) | value >> 24;
    return value;
}

// usrsctp hands every packet to one function with the address a transport
// registered; the registry makes sure that address still names a living
// transport while its packet or event is handled.
std::shared_mutex registry_mutex;
// Callers must hold registry_mutex, shared to look an address up and exclusive to change the set.
std::unordered_set<const void*>& registry() {
    static std::unordered_set<const void*> transports;
    return transports;
}

bool would_block(int error) {
    // usrsctp for Windows may report Winsock's value.
    return error == EWOULDBLOCK || error == EAGAIN || error == 10035;
}

// The size passed to usrsctp is that of T, so the argument must have exactly the type the option
// expects; a plain 1 goes out as an int.
template <typename T>
void set_option(struct socket* sock, int level, int name, const T& value) {
    if (usrsctp_setsockopt(sock, level, name, &value, static_cast<socklen_t>(sizeof value)) != 0)
        throw std::runtime_error("usrsctp_setsockopt " + std::to_string(name));
}

// An AF_CONN address is an opaque pointer rather than a network address. Both ends use the
// transport's own pointer, which usrsctp hands back to on_output to say whose packet it is.
sockaddr_conn conn_address(std::uint16_t port, void* address) {
    sockaddr_conn sconn{};
#ifdef HAVE_SCONN_LEN
    sconn.sconn_len = sizeof sconn;
#endif
    sconn.sconn_family = AF_CONN;
    sconn.sconn_port = to_network(port);
    sconn.sconn_addr = address;
    return sconn;
}

}  // namespace

struct UsrsctpLibrary {
    UsrsctpLibrary() {
        // Port 0 turns off usrsctp's own UDP encapsulation; packets go to on_output instead. The
        // init must come before any other call, and the defaults below before the first socket,
        // which takes them over.
        usrsctp_init(0, &SctpTransport::on_output, nullptr);
        usrsctp_sysctl_set_sctp_pr_enable(1);     // RFC 3758
        usrsctp_sysctl_set_sctp_ecn_enable(0);
        usrsctp_sysctl_set_sctp_init_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_path_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_assoc_rtx_max_default(5);
        // Retransmission times are in milliseconds. Starting from 1000 and doubling on each
        // timeout, the wait goes 1000, 2000, 4000, 8000 and then stays at 10000.
        usrsctp_sysctl_set_sctp_rto_min_default(200);
        usrsctp_sysctl_set_sctp_rto_max_default(10000);
        usrsctp_sysctl_set_sctp_rto_initial_default(1000);
        usrsctp_sysctl_set_sctp_init_rto_max_default(10000);
        usrsctp_sysctl_set_sctp_heartbeat_interval_default(10000);
        usrsctp_sysctl_set_sctp_max_chunks_on_queue(10 * 1024);
        usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
        usrsctp_sysctl_set_sctp_default_cc_module(SCTP_CC_HTCP);
        usrsctp_sysctl_set_sctp_sendspace(socket_buffer_bytes);
        usrsctp_sysctl_set_sctp_recvspace(socket_buffer_bytes);
    }
    static UsrsctpLibrary& get() {
        // Initialisation of a local static is thread-safe, so transports created at the same time
        // still set the library up once.
        static UsrsctpLibrary library;  // lives as long as the process
        return library;
    }
};

std::shared_ptr<SctpTransport> SctpTransport::create(Config config, Callbacks callbacks) {
    UsrsctpLibrary::get();
    std::shared_ptr<SctpTransport> transport(new SctpTransport(std::move(config), std::move(callbacks)));
    // The socket is opened only once a shared_ptr owns the object, because an upcall needs
    // weak_from_this. If opening throws, the destructor runs stop, which undoes whatever was
    // already registered.
    transport->open_socket();
    return transport;
}

SctpTransport::SctpTransport(Config config, Callbacks callbacks)
    : config_(std::move(config)), callbacks_(std::move(callbacks)) {}

SctpTransport::~SctpTransport() { stop(); }

void SctpTransport::open_socket() {
    {
        // Must come before the socket exists: on_output and on_upcall turn away an address that
        // isn't in the set.
        std::unique_lock lock(registry_mutex);
        registry().insert(this);
    }
    usrsctp_register_address(this);
    socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    if (!socket_) throw std::runtime_error("usrsctp_socket");
    // Reads and writes must return at once: receive_all loops until nothing is left, and a full
    // send buffer has to show up as an error so that the message is queued.
    if (usrsctp_set_non_blocking(socket_, 1) != 0) throw std::runtime_error("usrsctp_set_non_blocking");
    usrsctp_set_upcall(socket_, &SctpTransport::on_upcall, this);

    // Closing aborts: the peer learns at once, nothing lingers.
    struct linger no_linger{};
    // A linger time of zero is what turns the close into an abort.
    no_linger.l_onoff = 1;
    no_linger.l_linger = 0;
    set_option(socket_, SOL_SOCKET, SO_LINGER, no_linger);
    set_option(socket_, SOL_SOCKET, SO_SNDBUF, socket_buffer_bytes);
    set_option(socket_, SOL_SOCKET, SO_RCVBUF, socket_buffer_bytes);

    sctp_assoc_value reset{};
    // There is no association yet, so the setting is made for the one that connect will create;
    // the events and path parameters do the same.
    reset.assoc_id = SCTP_FUTURE_ASSOC;
    reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
    set_option(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset);
    // Makes usrsctp attach the receive info from which receive_all takes stream number and ppid;
    // data without it is skipped there.
    set_option(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1);
    set_option(socket_, IPPROTO_SCTP, SCTP_NODELAY, 1);
    // These are the notifications on_notification handles: state changes, an empty send buffer,
    // which triggers a flush, and stream resets.
    for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_SENDER_DRY_EVENT, SCTP_STREAM_RESET_EVENT}) {
        sctp_event event{};
        event.se_assoc_id = SCTP_FUTURE_ASSOC;
        event.se_on = 1;
        event.se_type = type;
        set_option(socket_, IPPROTO_SCTP, SCTP_EVENT, event);
    }
    sctp_initmsg init{};
    init.sinit_num_ostreams = stream_count;
    init.sinit_max_instreams = stream_count;
    set_option(socket_, IPPROTO_SCTP, SCTP_INITMSG, init);
    // DTLS over UDP: a fixed packet size that fits every path (RFC 8261 5).
    sctp_paddrparams path{};
    path.spp_assoc_id = SCTP_FUTURE_ASSOC;
    // With path discovery off, the size from the configuration stays in force for the whole
    // association.
    path.spp_flags = SPP_PMTUD_DISABLE;
    path.spp_pathmtu = config_.path_mtu;
    set_option(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, path);

    sockaddr_conn local = conn_address(config_.local_port, this);
    if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("usrsctp_bind");
}

void SctpTransport::connect() {
    // Shared is enough, since the pointer is only read; stop takes the lock exclusively to clear
    // it, and a call after that does nothing.
    std::shared_lock lock(socket_mutex_);
    if (!socket_) return;
    sockaddr_conn remote = conn_address(config_.remote_port, this);
    // Non-blocking: the association's outcome arrives as an event.
    usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
}

void SctpTransport::incoming(ByteView packet) {
    {
        // Packets that come after stop are dropped. The lock is released before the packet is
        // handed over, because usrsctp may call on_output and on_upcall from within that call.
        std::shared_lock lock(socket_mutex_);
        if (!socket_) return;
    }
    usrsctp_conninput(this, packet.data(), packet.size(), 0);
}

int SctpTransport::on_output(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
    // Held during the callback, so stop can't take the address out while it is in use. The output
    // callback therefore must not call stop, which needs this lock exclusively.
    std::shared_lock lock(registry_mutex);
    if (!registry().count(address)) return -1;
    auto* self = static_cast<SctpTransport*>(address);
    bool sent = self->callbacks_.output &&
                self->callbacks_.output(ByteView(static_cast<const std::uint8_t*>(buffer), length));
    return sent ? 0 : -1;
}

void SctpTransport::on_upcall(struct socket*, void* arg, int) {
    std::shared_lock lock(registry_mutex);
    if (!registry().count(arg)) return;
    static_cast<SctpTransport*>(arg)->schedule_events();
}

void SctpTransport::schedule_events() {
    // Called inside usrsctp with its locks held: only a task is posted.
    if (events_scheduled_.exchange(true)) return;
    // A weak pointer keeps a waiting task from prolonging the transport's life; if the transport
    // is gone by then, the task does nothing.
    std::weak_ptr<SctpTransport> weak = weak_from_this();
    if (callbacks_.post) callbacks_.post([weak] {
        if (auto self = weak.lock()) self->handle_events();
    });
}

void SctpTransport::handle_events() {
    // Cleared before reading, not after. An upcall that arrives during the read then posts a new
    // task; with the other order, an event between the last read and the clearing would be lost.
    events_scheduled_ = false;
    receive_all();
    // An upcall can also mean that send space has become free, so queued messages are tried here
    // too.
    flush();
}

void SctpTransport::receive_all() {
    struct Message {
        std::uint16_t stream;
        std::uint32_t ppid;
        Bytes data;
    };
    // Results are collected under the socket lock and delivered after its release. A callback may
    // then send or call stop, which would otherwise wait for a lock this thread holds.
    std::vector<Message> messages;
    std::vector<Bytes> notifications;
    bool ended = false;
    {
        std::shared_lock lock(socket_mutex_);
        if (!socket_) return;
        // A longer message comes in several reads, at most 65536 bytes each: 150,000 bytes need at
        // least three.
        receive_buffer_.resize(65536);
        for (;;) {
            sctp_rcvinfo info{};
            socklen_t info_length = sizeof info;
            unsigned int info_type = 0;
            int flags = 0;
            sockaddr_conn from{};
            socklen_t from_length = sizeof from;
            ssize_t got = usrsctp_recvv(socket_, receive_buffer_.data(), receive_buffer_.size(),
                                        reinterpret_cast<sockaddr*>(&from), &from_length, &info, &info_length,
                                        &info_type, &flags);
            // The normal way out: the socket doesn't block, so an empty receive queue shows as an
            // error.
            if (got < 0) break;
            if (got == 0) {  // the association ended
                ended = true;
                break;
            }
            const std::uint8_t* data = receive_buffer_.data();
            auto size = static_cast<std::size_t>(got);
            if (flags & MSG_NOTIFICATION) {
                // Notifications can arrive in pieces as well and are joined until the
                // end-of-record flag.
                notification_.insert(notification_.end(), data, data + size);
                if (flags & MSG_EOR) notifications.push_back(std::move(notification_)), notification_.clear();
                continue;
            }
            if (info_type != SCTP_RECVV_RCVINFO) continue;
            // Partial messages are kept per stream and survive this call, so the rest may come
            // with a later event.
            Incoming& in = incoming_[info.rcv_sid];
            if (!in.discarding) {
                // A limit of 0 means no limit. With a limit of 262,144 and 200,000 bytes held, a
                // piece of 65,536 would make 265,536, so the message is given up.
                if (in.data.size() + size > config_.max_message_size && config_.max_message_size != 0) {
                    in.discarding = true;  // larger than this side advertised: dropped whole
                    // Frees the memory at once; the flag stays set so that the remaining pieces
                    // are swallowed up to the end of the message.
                    in.data = Bytes();
                } else {
                    in.data.insert(in.data.end(), data, data + size);
                }
            }
            if (flags & MSG_EOR) {
                if (!in.discarding) messages.push_back({info.rcv_sid, to_network(info.rcv_ppid), std::move(in.data)});
                // Erasing also clears the discarding flag, so the stream's next message starts
                // fresh. It must come last, since it ends the life of what the reference names.
                incoming_.erase(info.rcv_sid);
            }
        }
    }
    // Notifications go first, so the connected state is reported before messages read in the same
    // pass.
    for (const Bytes& n : notifications) on_notification(n.data(), n.size());
    for (Message& m : messages)
        if (callbacks_.message) callbacks_.message(m.stream, m.ppid, std::move(m.data));
    // Has no effect if a notification has already led to a final state, because set_state ignores
    // changes after that.
    if (ended) set_state(state() == State::connected ? State::closed : State::failed);
}

void SctpTransport::on_notification(const std::uint8_t* data, std::size_t length) {
    if (length < 8) return;  // the notification header
    sctp_notification notification{};
    // Copied because the byte buffer needn't be aligned for the union. The smaller of the two
    // sizes is used, and fields beyond a short notification stay zero.
    std::memcpy(&notification, data, std::min(length, sizeof notification));
    switch (notification.sn_header.sn_type) {
    case SCTP_ASSOC_CHANGE:
        switch (notification.sn_assoc_change.sac_state) {
        case SCTP_COMM_UP:
        case SCTP_RESTART:
            set_state(State::connected);
            // Sends what was queued while the association was still being set up.
            flush();
            break;
        case SCTP_COMM_LOST:
            // With the peer's ABORT chunk after the header the peer closed;
            // without it the association gave up on a peer that stopped
            // answering, which is a failure, not a close.
            if (notification.sn_assoc_change.sac_length > sizeof(sctp_assoc_change) && state() == State::connected)
                set_state(State::closed);
            else
                set_state(State::failed);
            break;
        case SCTP_SHUTDOWN_COMP:
            set_state(state() == State::connected ? State::closed : State::failed);
            break;
        case SCTP_CANT_STR_ASSOC:
            set_state(State::failed);
            break;
        default:
            break;
        }
        break;
    case SCTP_STREAM_RESET_EVENT: {
        const auto& event = notification.sn_strreset_event;
        std::size_t header = offsetof(sctp_stream_reset_event, strreset_stream_list);
        // The event's length includes its 12-byte header, so a length of 16 means two stream
        // numbers of 2 bytes each. The next line limits the count to the bytes really received.
        std::size_t count = event.strreset_length > header ? (event.strreset_length - header) / 2 : 0;
        count = std::min(count, (length - std::min(length, header)) / 2);
        bool refused = event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED);
        if ((event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) && !refused) {
            // The callbacks run before send_mutex_ is taken below, so they may call send or
            // reset_stream, which lock it themselves.
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t stream;
                std::memcpy(&stream, data + header + 2 * i, 2);
                if (callbacks_.stream_reset) callbacks_.stream_reset(stream);
            }
        }
        // One reset at a time: those refused while another ran go now.
        std::lock_guard lock(send_mutex_);
        std::vector<std::uint16_t> pending;
        // Swapped out first, because send_reset_locked puts a stream back on this list if it is
        // refused again.
        pending.swap(pending_resets_);
        for (std::uint16_t stream : pending) send_reset_locked(stream);
        break;
    }
    case SCTP_SENDER_DRY_EVENT:
        flush();
        break;
    default:
        break;
    }
}

// The caller holds send_mutex_. Returns 1 if usrsctp took the message, 0 if there is no room now
// and it should be tried again, and -1 for any other error or a closed socket.
int SctpTransport::send_now_locked(std::uint16_t stream, std::uint32_t ppid, ByteView message,
                                   const SctpReliability& reliability) {
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_ppid = to_network(ppid);
    spa.sendv_sndinfo.snd_flags = SCTP_EOR | (reliability.unordered ? SCTP_UNORDERED : 0);
    // The test is whether a value is present, so a limit of 0 retransmissions counts too. If both
    // limits are given, this one wins.
    if (reliability.max_retransmits) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
        spa.sendv_prinfo.pr_value = *reliability.max_retransmits;
    } else if (reliability.max_lifetime_ms) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
        spa.sendv_prinfo.pr_value = *reliability.max_lifetime_ms;
    }
    std::shared_lock lock(socket_mutex_);
    if (!socket_) return -1;
    ssize_t result = usrsctp_sendv(socket_, message.data(), message.size(), nullptr, 0, &spa,
                                   static_cast<socklen_t>(sizeof spa), SCTP_SENDV_SPA, 0);
    if (result >= 0) return 1;
    return would_block(errno) ? 0 : -1;
}

bool SctpTransport::send(std::uint16_t stream, std::uint32_t ppid, ByteView message,
                         const SctpReliability& reliability) {
    std::lock_guard lock(send_mutex_);
    if (state_ == State::closed || state_ == State::failed) return false;
    // A remote maximum of 0 stands for no limit.
    if (remote_max_message_size_ != 0 && message.size() > remote_max_message_size_) return false;
    // The direct way is open only while nothing waits; otherwise this message would overtake older
    // ones.
    if (queue_.empty() && state_ == State::connected) {
        int sent = send_now_locked(stream, ppid, message, reliability);
        if (sent != 0) return sent > 0;
    }
    // The caller's bytes are only a view, so a message that has to wait is copied. This also
    // covers messages sent before the association is up.
    queue_.push_back(Outgoing{stream, ppid, Bytes(message.begin(), message.end()), reliability, false});
    buffered_[stream] += message.size();
    return true;
}

bool SctpTransport::flush() {
    std::lock_guard lock(send_mutex_);
    if (state_ != State::connected) return false;
    bool moved = false;
    while (!queue_.empty()) {
        Outgoing& next = queue_.front();
        // A reset waits its turn in the queue, so messages queued before it reach usrsctp first.
        if (next.reset) {
            send_reset_locked(next.stream);
        } else {
            int sent = send_now_locked(next.stream, next.ppid, next.data, next.reliability);
            // No room: the message stays at the front, and a later event tries it again. With any
            // other result it leaves the queue.
            if (sent == 0) break;
            auto it = buffered_.find(next.stream);
            // The subtraction is capped at the amount held, so the unsigned count can't wrap. With
            // two messages of 16,384 bytes waiting, the first leaves 16,384 and the second brings
            // it to 0, which removes the entry.
            if (it != buffered_.end() && (it->second -= std::min<std::uint64_t>(it->second, next.data.size())) == 0)
                buffered_.erase(it);
        }
        queue_.pop_front();
        moved = true;
    }
    return moved;
}

// Counts only bytes waiting in this queue; what usrsctp has already taken into its send buffer is
// not included.
std::uint64_t SctpTransport::buffered_amount(std::uint16_t stream) const {
    std::lock_guard lock(send_mutex_);
    auto it = buffered_.find(stream);
    return it == buffered_.end() ? 0 : it->second;
}

void SctpTransport::reset_stream(std::uint16_t stream) {
    std::lock_guard lock(send_mutex_);
    if (state_ == State::closed || state_ == State::failed) return;
    // Queued behind waiting messages, or until the association is up, so that the stream isn't
    // reset ahead of its own data.
    if (!queue_.empty() || state_ != State::connected) {
        queue_.push_back(Outgoing{stream, 0, {}, {}, true});
        return;
    }
    send_reset_locked(stream);
}

bool SctpTransport::send_reset_locked(std::uint16_t stream) {
    // The struct ends in an array without a size of its own, so room for one 2-byte stream number
    // is added.
    std::vector<std::uint8_t> buffer(sizeof(sctp_reset_streams) + sizeof(std::uint16_t));
    auto* request = reinterpret_cast<sctp_reset_streams*>(buffer.data());
    request->srs_assoc_id = SCTP_ALL_ASSOC;
    request->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    request->srs_number_streams = 1;
    request->srs_stream_list[0] = stream;
    std::shared_lock lock(socket_mutex_);
    if (!socket_) return false;
    if (usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, request,
                           static_cast<socklen_t>(buffer.size())) == 0)
        return true;
    // A reset of another stream is still under way: retried after its event.
    pending_resets_.push_back(stream);
    return false;
}

void SctpTransport::set_remote_max_message_size(std::uint64_t size) {
    std::lock_guard lock(send_mutex_);
    remote_max_message_size_ = size;
}

SctpTransport::State SctpTransport::state() const {
    std::lock_guard lock(send_mutex_);
    return state_;
}

void SctpTransport::set_state(State state) {
    {
        std::lock_guard lock(send_mutex_);
        // Closed and failed are final, and repeating the current state does nothing, so the
        // callback reports real changes only.
        if (state_ == state || state_ == State::closed || state_ == State::failed) return;
        state_ = state;
        if (state == State::closed || state == State::failed) {
            queue_.clear();
            buffered_.clear();
        }
    }
    // Called after the lock is released, so that the callback may use send or state, which take
    // it.
    if (callbacks_.state_changed) callbacks_.state_changed(state);
}

void SctpTransport::stop() {
    {
        std::lock_guard lock(send_mutex_);
        // A failure stays visible after stop. The state is set directly, so stopping doesn't
        // trigger state_changed.
        if (state_ != State::failed) state_ = State::closed;
        queue_.clear();
        buffered_.clear();
    }
    struct socket* sock = nullptr;
    {
        // Waits for readers and senders that hold the lock shared. Once the pointer is null they
        // all turn back, and a second stop finds nothing to close.
        std::unique_lock lock(socket_mutex_);
        sock = socket_;
        socket_ = nullptr;
    }
    if (sock) {
        usrsctp_set_upcall(sock, nullptr, nullptr);
        // The abort packet leaves through on_output during this call, so the address must still be
        // in the registry; that is why it is removed only afterwards.
        usrsctp_close(sock);
    }
    bool registered;
    {
        std::unique_lock lock(registry_mutex);
        registered = registry().erase(this) > 0;
    }
    // Done only by the call that removed the entry, so running stop by hand and again from the
    // destructor deregisters once.
    if (registered) usrsctp_deregister_address(this);
}

}  // namespace rtc::impl
