/*
 * Runs one peer connection from its descriptions to open data channels and back down again.
 * Descriptions and candidates go to the transport session; when DTLS connects, an SCTP association
 * starts over that session, and when SCTP connects, the channels made so far get their streams.
 * Packets come back the same way: session, SCTP, then DCEP handling or the channel on that stream.
 * API threads and the I/O thread share the state under mutex_, and channels are closed and SCTP is
 * connected after that mutex is released. User events are posted to a queue, and close hands the
 * transports to a detached thread.
 */
#include "rtc/peer_core.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "foundation/detached_thread.h"
#include "rtc/dcep_message.h"

namespace rtc::impl {
namespace {

PeerConnection::IceState public_ice_state(IceState state) {
    switch (state) {
    case IceState::new_: return PeerConnection::IceState::New;
    case IceState::checking: return PeerConnection::IceState::Checking;
    case IceState::connected: return PeerConnection::IceState::Connected;
    case IceState::completed: return PeerConnection::IceState::Completed;
    case IceState::failed: return PeerConnection::IceState::Failed;
    case IceState::disconnected: return PeerConnection::IceState::Disconnected;
    case IceState::closed: return PeerConnection::IceState::Closed;
    }
    // Reached when the value matches none of the cases above; it is then reported as a failure.
    return PeerConnection::IceState::Failed;
}

// Inverse of dcep_open_of, for an OPEN from the other side. The mask 0x7f drops the unordered bit,
// so 0x02 and 0x82 both select the lifetime limit; type 0x82 with parameter 500 gives an unordered
// channel with a 500 ms lifetime. Other types leave both limits unset, which means fully reliable.
Reliability reliability_of(const DcepOpen& open) {
    Reliability r;
    r.unordered = open.unordered();
    switch (static_cast<std::uint8_t>(open.channel_type) & 0x7f) {
    case 0x01: r.maxRetransmits = open.reliability_parameter; break;
    case 0x02: r.maxPacketLifeTime = std::chrono::milliseconds(open.reliability_parameter); break;
    default: break;
    }
    return r;
}

// Packs ordering and limit into one type byte: the top bit is the order, the low bits say which
// limit the parameter holds. An unordered channel with 3 retransmissions gives 0x80 | 0x01 = 0x81
// and parameter 3. The retransmission limit would win if both were set, but create_channel refuses
// that pair.
DcepOpen dcep_open_of(const std::string& label, const DataChannelInit& init) {
    DcepOpen open;
    std::uint8_t type = init.reliability.unordered ? 0x80 : 0x00;
    if (init.reliability.maxRetransmits) {
        type |= 0x01;
        open.reliability_parameter = *init.reliability.maxRetransmits;
    } else if (init.reliability.maxPacketLifeTime) {
        type |= 0x02;
        open.reliability_parameter = static_cast<std::uint32_t>(init.reliability.maxPacketLifeTime->count());
    }
    open.channel_type = static_cast<DcepChannelType>(type);
    open.label = label;
    open.protocol = init.protocol;
    return open;
}

// The shut-downs under way, for wait_for_shutdowns.
struct Shutdowns {
    std::mutex mutex;
    std::condition_variable ended;
    // Goes up in close before the thread starts and down as the last step of the shut-down, across
    // all connections of the process.
    int running = 0;
};
Shutdowns& shutdowns() {
    static Shutdowns* all = new Shutdowns;  // used by detached threads until the process ends
    return *all;
}

// 0 means any size (RFC 8841 6).
std::uint64_t limit_of(std::uint64_t size) { return size == 0 ? std::numeric_limits<std::uint64_t>::max() : size; }

}  // namespace

std::shared_ptr<PeerCore> PeerCore::create(Configuration config, PeerConnectionHooks hooks) {
    if (config.enableIceTcp) throw std::invalid_argument("ICE over TCP is not supported");
    if (config.disableFingerprintVerification)
        throw std::invalid_argument("the DTLS fingerprint is always verified");
    // Both ends belong to the range, so begin equal to end is one usable port. Zero is refused as
    // a first port.
    if (config.portRangeBegin > config.portRangeEnd || config.portRangeBegin == 0)
        throw std::invalid_argument("empty port range");
    // Two steps are needed: weak_from_this, which make_session relies on, gives an empty pointer
    // until a shared_ptr owns the object, so the constructor can't do this work.
    std::shared_ptr<PeerCore> core(new PeerCore(std::move(config), std::move(hooks)));
    core->make_session();
    return core;
}

PeerCore::PeerCore(Configuration config, PeerConnectionHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {
    // Without a configured size the member's default of 262144 stands. A configured 0 is kept as
    // it is and read as no limit by limit_of.
    if (config_.maxMessageSize) local_max_message_size_ = *config_.maxMessageSize;
}

// May run on the I/O thread, when a transport callback held the last reference; close therefore
// must not join that thread itself. The Closed event posted from here reaches nobody, since emit's
// weak pointer has already expired.
PeerCore::~PeerCore() { close(); }

// Translates the configuration for the transport session and wires its callbacks to the on_
// methods. The first ICE server is the one used.
void PeerCore::make_session() {
    TransportSession::Config session_config;
    if (!config_.iceServers.empty()) {
        session_config.stun_host = config_.iceServers.front().hostname;
        session_config.stun_port = config_.iceServers.front().port;
    }
    if (config_.bindAddress) {
        session_config.bind_address = SocketAddress::from_numeric(*config_.bindAddress, 0);
        if (!session_config.bind_address) throw std::invalid_argument("bind address is not numeric");
    }
    session_config.filter = hooks_.filter;
    session_config.max_message_size = local_max_message_size_;

    // The core owns the session and the session owns these callbacks, so a strong pointer here
    // would be a cycle that keeps both alive. A successful lock keeps the core alive for the
    // length of the call.
    std::weak_ptr<PeerCore> weak = weak_from_this();
    TransportSession::Callbacks callbacks;
    callbacks.local_candidate = [weak](const Candidate& c) {
        if (auto self = weak.lock()) self->on_local_candidate(c);
    };
    callbacks.ice_state_changed = [weak](IceState s) {
        if (auto self = weak.lock()) self->on_ice_state(s);
    };
    callbacks.dtls_state_changed = [weak](DtlsState s) {
        if (auto self = weak.lock()) self->on_dtls_state(s);
    };
    callbacks.data = [weak](ByteView d) {
        if (auto self = weak.lock()) self->on_data(d);
    };
    session_ = TransportSession::create(std::move(session_config), std::move(callbacks));
}

// Hands one event to the user through the queue. The callback is looked up when the task runs, not
// when it is posted, so one set in between still gets the event and a reset one doesn't. It is
// copied under callback_mutex_ and called after the unlock, so user code may call set_callback or
// reset_callbacks from inside it without a deadlock.
template <typename T>
void PeerCore::emit(std::function<void(T)> Callbacks::*slot, T value) {
    queue_->post([weak = weak_from_this(), slot, value = std::move(value)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        std::function<void(T)> callback;
        {
            std::lock_guard lock(self->callback_mutex_);
            callback = self->callbacks_.*slot;
        }
        if (callback) callback(std::move(value));
    });
}

// Events still queued find empty slots and are dropped. A callback that emit has already copied
// can still run after this returns.
void PeerCore::reset_callbacks() {
    std::lock_guard lock(callback_mutex_);
    callbacks_ = Callbacks{};
}

// Makes a channel at any time before close. With SCTP up it is opened at once; otherwise it waits
// in unopened_ until on_sctp_state opens it. Both lists hold weak references, so the caller must
// keep the returned pointer for the channel to live.
std::shared_ptr<DataChannel> PeerCore::create_channel(std::string label, DataChannelInit init) {
    // DCEP carries both lengths in 16-bit fields, so 65535 bytes still fit and 65536 don't.
    if (label.size() > 0xffff || init.protocol.size() > 0xffff) throw std::invalid_argument("label or protocol too long");
    // The channel type byte can name one limit, not two.
    if (init.reliability.maxRetransmits && init.reliability.maxPacketLifeTime)
        throw std::invalid_argument("both a retransmission and a lifetime limit");
    // An id is allowed exactly when the channel is negotiated: in-band channels get theirs from
    // open_channel_locked, and a negotiated one has no OPEN message to tell the other side its
    // number.
    if (init.id && !init.negotiated) throw std::invalid_argument("a fixed id needs a negotiated channel");
    if (init.negotiated && !init.id) throw std::invalid_argument("a negotiated channel needs an id");
    auto channel = std::make_shared<DataChannel>(DataChannel::Key{}, weak_from_this(), queue_, std::move(label),
                                                 std::move(init), local_max_message_size_ ? local_max_message_size_
                                                                                          : std::numeric_limits<std::size_t>::max());
    bool negotiate = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw std::logic_error("the connection is closed");
        if (sctp_ && sctp_->state() == SctpTransport::State::connected) open_channel_locked(channel);
        else unopened_.push_back(channel);
        // The first channel starts the offer by itself, unless a description has been set on
        // either side. The decision is taken under the lock but carried out after it, because
        // set_local_description locks mutex_ again.
        negotiate = !config_.disableAutoNegotiation && !local_type_ && !remote_set_;
    }
    if (negotiate) set_local_description(Description::Type::Offer);
    return channel;
}

void PeerCore::set_local_description(Description::Type type) {
    std::lock_guard lock(mutex_);
    if (closed_) throw std::logic_error("the connection is closed");
    // Unspec picks the type that fits: an answer when the remote side has offered, an offer
    // otherwise.
    if (type == Description::Type::Unspec)
        type = remote_set_ && remote_is_offer_ ? Description::Type::Answer : Description::Type::Offer;
    if (local_type_) {
        if (*local_type_ == type) return;  // no renegotiation: the first description stands
        throw std::logic_error("a local description was set already");
    }
    std::optional<Description> local;
    if (type == Description::Type::Offer) {
        if (remote_set_) throw std::logic_error("an offer after the remote offer");
        local = session_->create_offer();
    } else if (type == Description::Type::Answer) {
        if (!remote_set_ || !remote_is_offer_) throw std::logic_error("no remote offer to answer");
        local = session_->create_answer();
    } else {
        throw std::logic_error("unsupported description type");
    }
    // Set after the session has made the description, so a throw above leaves the connection ready
    // for another try. on_local_candidate drops candidates while this is empty, but one gathered
    // during create_offer waits for mutex_ and so finds it set.
    local_type_ = type;
    if (state_ == State::New) set_state_locked(State::Connecting);
    // Posted under the lock: the candidates gathered meanwhile come after it.
    emit(&Callbacks::local_description, std::move(*local));
}

// Accepts one remote description per connection: an offer when nothing local was set, or an answer
// to our own offer. What SCTP and the channels need later is taken from it here, before DTLS can
// connect.
void PeerCore::set_remote_description(Description description) {
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw std::logic_error("the connection is closed");
        if (remote_set_) throw std::logic_error("the remote description was set already");
        bool is_offer = description.type() == Description::Type::Offer;
        if (!is_offer && description.type() != Description::Type::Answer)
            throw std::logic_error("the remote description must be an offer or an answer");
        // An empty local_type_ also compares unequal to Offer, so this covers having no local
        // description at all.
        if (!is_offer && local_type_ != Description::Type::Offer) throw std::logic_error("an answer without an offer");
        if (is_offer && local_type_) throw std::logic_error("an offer after the local offer");
        remote_is_offer_ = is_offer;
        // RFC 8842 5: the answerer is the DTLS client; the offerer is the
        // client when the answer leaves it the active role.
        dtls_client_ = is_offer || description.role() == Description::Role::Passive;
        // The DTLS client opens even streams (0, 2, 4) and the server odd ones (1, 3, 5), so both
        // sides can open channels at the same moment without picking the same number.
        next_stream_ = dtls_client_ ? 0 : 1;  // RFC 8832 6
        remote_sctp_port_ = description.sctpPort().value_or(5000);
        // RFC 8841 6: no attribute means 64 KiB.
        remote_max_message_size_ = description.maxMessageSize().value_or(65536);
        session_->set_remote_description(description);
        // Comes after the session call, so a description that makes the session throw doesn't
        // block a later attempt.
        remote_set_ = true;
        answer = is_offer && !config_.disableAutoNegotiation;
    }
    // Must stay outside the block above, since set_local_description takes the same non-recursive
    // mutex.
    if (answer) set_local_description(Description::Type::Answer);
}

// After close the session pointer is empty and the candidate is dropped silently; before the
// remote description it is an error. The copied pointer keeps the session alive while it is used
// without the lock.
void PeerCore::add_remote_candidate(Candidate candidate) {
    std::shared_ptr<TransportSession> session;
    {
        std::lock_guard lock(mutex_);
        if (!remote_set_) throw std::logic_error("a candidate before the remote description");
        session = session_;
    }
    if (session) session->add_remote_candidate(std::move(candidate));
}

// Either output may be null when the caller doesn't want it. On false neither is written.
bool PeerCore::selected_pair(Candidate* local, Candidate* remote) {
    std::shared_ptr<TransportSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    auto pair = session ? session->selected_pair() : std::nullopt;
    if (!pair) return false;
    if (local) *local = pair->first;
    if (remote) *remote = pair->second;
    return true;
}

PeerCore::State PeerCore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

PeerCore::PeerIceState PeerCore::ice_state() const {
    std::lock_guard lock(mutex_);
    return ice_state_;
}

// Caller holds mutex_, which also fixes the order in which the events are posted. A repeated state
// is not reported, Closed is final, and Failed can be left only for Closed, so a late ICE or SCTP
// event can't revive a dead connection.
void PeerCore::set_state_locked(State state) {
    if (state_ == state || state_ == State::Closed) return;
    if (state_ == State::Failed && state != State::Closed) return;
    state_ = state;
    emit(&Callbacks::state, state);
}

// Null means either that the stream is unknown or that its channel has been destroyed while its
// entry remains.
std::shared_ptr<DataChannel> PeerCore::channel_locked(std::uint16_t stream) const {
    auto it = channels_.find(stream);
    return it == channels_.end() ? nullptr : it->second.lock();
}

// Turns the weak references into strong ones and empties both lists, so a second closing path
// finds nothing left to close. The caller closes the result after releasing mutex_.
std::vector<std::shared_ptr<DataChannel>> PeerCore::take_channels_locked() {
    std::vector<std::shared_ptr<DataChannel>> alive;
    for (auto& [stream, weak] : channels_)
        if (auto channel = weak.lock()) alive.push_back(std::move(channel));
    for (auto& weak : unopened_)
        if (auto channel = weak.lock()) alive.push_back(std::move(channel));
    channels_.clear();
    unopened_.clear();
    return alive;
}

// The first call does the work and later ones return at once. Transports and channels are moved
// out under the lock, then dealt with outside it, so callbacks that need mutex_ can't block the
// shut-down.
void PeerCore::close() {
    std::shared_ptr<TransportSession> session;
    std::shared_ptr<SctpTransport> sctp;
    std::vector<std::shared_ptr<DataChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        session = std::move(session_);
        sctp = std::move(sctp_);
        channels = take_channels_locked();
        set_state_locked(State::Closed);
    }
    // Comes before finish, so that whatever the channels post to the shared queue on closing is
    // still accepted.
    for (auto& channel : channels) channel->set_closed(false);
    channels.clear();
    queue_->finish();  // what was posted still runs, nothing after
    if (!session && !sctp) return;
    // The shut-down joins the I/O thread and may wait on usrsctp: never on
    // the caller's thread, which may be one of those.
    {
        // Counted before the thread starts; otherwise wait_for_shutdowns called right after close
        // could see zero too early.
        std::lock_guard lock(shutdowns().mutex);
        ++shutdowns().running;
    }
    auto shut_down = [session = std::move(session), sctp = std::move(sctp)]() mutable {
        // SCTP stops first because its output goes through the session.
        if (sctp) sctp->stop();
        if (session) session->close();
        // The references go before the count does, so a count of zero also means this task has let
        // go of its transports.
        sctp.reset();
        session.reset();
        std::lock_guard lock(shutdowns().mutex);
        --shutdowns().running;
        shutdowns().ended.notify_all();
    };
    try {
        qor::start_detached_thread(shut_down);
    } catch (const std::system_error&) {
        // No thread could be started, so the work is done here rather than leaving the transports
        // open and the count above zero.
        shut_down();
    }
}

// Covers the shut-downs of every connection in the process, not of one.
bool PeerCore::wait_for_shutdowns(std::chrono::milliseconds limit) {
    std::unique_lock lock(shutdowns().mutex);
    return shutdowns().ended.wait_for(lock, limit, [] { return shutdowns().running == 0; });
}

void PeerCore::on_local_candidate(const Candidate& candidate) {
    std::lock_guard lock(mutex_);
    if (closed_ || !local_type_) return;
    emit(&Callbacks::local_candidate, candidate);
}

void PeerCore::on_ice_state(IceState ice) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    PeerIceState state = public_ice_state(ice);
    if (state != ice_state_) {
        ice_state_ = state;
        emit(&Callbacks::ice_state, state);
    }
    // ICE alone never brings the first Connected; that comes from on_sctp_state. ICE coming back
    // after Disconnected restores Connected here, provided SCTP is still up, because SCTP reports
    // no new state in that case.
    switch (ice) {
    case IceState::checking: set_state_locked(State::Connecting); break;
    case IceState::disconnected: set_state_locked(State::Disconnected); break;
    case IceState::failed: set_state_locked(State::Failed); break;
    case IceState::connected:
    case IceState::completed:
        if (state_ == State::Disconnected && sctp_ && sctp_->state() == SctpTransport::State::connected)
            set_state_locked(State::Connected);
        break;
    default: break;
    }
}

void PeerCore::on_dtls_state(DtlsState dtls) {
    switch (dtls) {
    case DtlsState::connected:
        start_sctp();
        break;
    case DtlsState::failed: {
        std::lock_guard lock(mutex_);
        set_state_locked(State::Failed);
        break;
    }
    // closed_ stays false, so a later close still shuts the transports down. If close came first,
    // it has already taken the channels.
    case DtlsState::closed: {
        std::vector<std::shared_ptr<DataChannel>> channels;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            channels = take_channels_locked();
            set_state_locked(State::Closed);
        }
        for (auto& channel : channels) channel->set_closed(false);
        break;
    }
    default:
        break;
    }
}

void PeerCore::start_sctp() {
    std::shared_ptr<SctpTransport> sctp;
    {
        std::lock_guard lock(mutex_);
        // A repeated DTLS connected event must not start a second association, and after close
        // there is no session to run one on.
        if (closed_ || sctp_ || !session_) return;
        SctpTransport::Config config;
        config.remote_port = remote_sctp_port_;
        config.max_message_size = local_max_message_size_;
        std::weak_ptr<PeerCore> weak = weak_from_this();
        // Output holds the session strongly, which makes no cycle because the session reaches the
        // core weakly. Posted tasks use the weak pointer and are dropped once the session is gone.
        std::weak_ptr<TransportSession> weak_session = session_;
        SctpTransport::Callbacks callbacks;
        callbacks.output = [session = session_](ByteView packet) { return session->send(packet); };
        callbacks.post = [weak_session](std::function<void()> task) {
            if (auto session = weak_session.lock()) session->post(std::move(task));
        };
        callbacks.state_changed = [weak](SctpTransport::State s) {
            if (auto self = weak.lock()) self->on_sctp_state(s);
        };
        callbacks.message = [weak](std::uint16_t stream, std::uint32_t ppid, Bytes message) {
            if (auto self = weak.lock()) self->on_sctp_message(stream, ppid, std::move(message));
        };
        callbacks.stream_reset = [weak](std::uint16_t stream) {
            if (auto self = weak.lock()) self->on_stream_reset(stream);
        };
        try {
            sctp_ = SctpTransport::create(config, std::move(callbacks));
        } catch (const std::runtime_error&) {
            set_state_locked(State::Failed);
            return;
        }
        sctp_->set_remote_max_message_size(remote_max_message_size_);
        sctp = sctp_;
    }
    // Called without the lock, since a state change reported during the call would take mutex_ in
    // on_sctp_state.
    sctp->connect();
}

// Packets that arrive before start_sctp are dropped; SCTP on the other side repeats its handshake
// messages.
void PeerCore::on_data(ByteView packet) {
    std::shared_ptr<SctpTransport> sctp;
    {
        std::lock_guard lock(mutex_);
        sctp = sctp_;
    }
    if (sctp) sctp->incoming(packet);
}

// The smaller of both sides' limits, with 0 read as no limit: 262144 here and 65536 there give
// 65536, while 262144 and 0 give 262144. The last step keeps the value within size_t on 32-bit
// builds.
std::size_t PeerCore::channel_max_message_size_locked() const {
    std::uint64_t size = std::min(limit_of(local_max_message_size_), limit_of(remote_max_message_size_));
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max()));
}

// Needs a connected sctp_. In-band numbers step by 2 to keep the parity and skip entries in
// channels_: with 0 taken by a negotiated channel, a DTLS client gets 2 and the next search starts
// at 4. A negotiated id may reuse an entry whose channel is gone.
void PeerCore::open_channel_locked(const std::shared_ptr<DataChannel>& channel) {
    const DataChannelInit& init = channel->init_;
    std::uint16_t stream;
    if (init.negotiated) {
        stream = *init.id;
    } else {
        while (channels_.count(next_stream_)) next_stream_ += 2;
        stream = next_stream_;
        next_stream_ += 2;
    }
    if (channels_.count(stream) && channels_[stream].lock()) {
        channel->fail("stream " + std::to_string(stream) + " is taken");
        return;
    }
    channels_[stream] = channel;
    channel->attach(stream, sctp_, channel_max_message_size_locked());
    // Both applications agreed on this channel beforehand, so it is open at once. An in-band one
    // opens on the ACK or on the first message.
    if (init.negotiated) {
        channel->set_open();
        return;
    }
    Bytes open = dcep_open_of(channel->label_, init).encode();
    if (!sctp_->send(stream, ppid_dcep, open, SctpReliability{})) channel->fail("DCEP open not sent");
}

void PeerCore::on_sctp_state(SctpTransport::State sctp_state) {
    std::vector<std::shared_ptr<DataChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        switch (sctp_state) {
        case SctpTransport::State::connected: {
            set_state_locked(State::Connected);
            std::vector<std::weak_ptr<DataChannel>> waiting;
            // Emptied by the swap, so a channel waiting here is opened once.
            waiting.swap(unopened_);
            for (auto& weak : waiting)
                if (auto channel = weak.lock()) open_channel_locked(channel);
            return;
        }
        case SctpTransport::State::failed:
            set_state_locked(State::Failed);
            break;
        case SctpTransport::State::closed:
            set_state_locked(State::Closed);
            break;
        default:
            return;
        }
        channels = take_channels_locked();
    }
    for (auto& channel : channels) channel->set_closed(false);
}

void PeerCore::on_sctp_message(std::uint16_t stream, std::uint32_t ppid, Bytes message) {
    if (ppid == ppid_dcep) return on_dcep(stream, message);
    std::shared_ptr<DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_locked(stream);
    }
    // Data for a stream without a live channel is dropped.
    if (!channel) return;
    // RFC 8832 6: a message on the stream stands for the ACK.
    channel->set_open();
    switch (ppid) {
    case ppid_string:
        channel->received(std::string(message.begin(), message.end()));
        break;
    case ppid_binary: {
        binary bytes(message.size());
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!message.empty()) std::memcpy(bytes.data(), message.data(), message.size());
        channel->received(std::move(bytes));
        break;
    }
    // SCTP can't send a message of zero bytes, so empty ones have their own identifiers and come
    // with a filler payload, which is ignored.
    case ppid_string_empty:
        channel->received(std::string());
        break;
    case ppid_binary_empty:
        channel->received(binary());
        break;
    default:
        break;  // deprecated partial payloads and unknown types are not taken
    }
}

void PeerCore::on_dcep(std::uint16_t stream, const Bytes& message) {
    if (is_dcep_ack(message)) {
        std::shared_ptr<DataChannel> channel;
        {
            std::lock_guard lock(mutex_);
            channel = channel_locked(stream);
        }
        if (channel) channel->set_open();
        return;
    }
    auto open = parse_dcep_open(message);
    if (!open) return;
    std::shared_ptr<DataChannel> channel;
    std::shared_ptr<SctpTransport> sctp;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !sctp_) return;
        // The other side opens only streams of its own parity, and only new ones.
        bool ours = (stream % 2 == 0) == dtls_client_;
        if (ours || channels_.count(stream)) return;
        DataChannelInit init;
        init.reliability = reliability_of(*open);
        init.protocol = open->protocol;
        channel = std::make_shared<DataChannel>(DataChannel::Key{}, weak_from_this(), queue_, open->label,
                                                std::move(init), channel_max_message_size_locked());
        channels_[stream] = channel;
        channel->attach(stream, sctp_, channel_max_message_size_locked());
        sctp = sctp_;
        // channels_ holds a weak reference, so the posted event is what carries the channel to the
        // user, who must keep it.
        emit(&Callbacks::data_channel, channel);
    }
    // The ACK leaves before the channel is marked open, and both happen after mutex_ is released.
    sctp->send(stream, ppid_dcep, dcep_ack(), SctpReliability{});
    channel->set_open();
}

void PeerCore::on_stream_reset(std::uint16_t stream) {
    std::shared_ptr<DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_locked(stream);
    }
    // RFC 8831 6.7: the other side closed; its outgoing stream is answered
    // by resetting ours.
    if (channel) channel->set_closed(true);
}

}  // namespace rtc::impl
