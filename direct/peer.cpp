#include "direct/peer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "direct/direct_health.h"
#include "direct/fragment_credit.h"
#include "direct/peer_threads.h"
#include "direct/screen_reassembler.h"
#include "direct/screen_send_state.h"
#include "direct/screen_timing.h"
#include "direct/session_token.h"
#include "direct/signal_validation.h"
#include "direct/usable_candidate.h"
#include "direct/vlw2_fragment.h"
#include "direct/wan_message.h"
#include "foundation/service_hosts.h"
#include "rtc/rtc.h"

namespace qor::direct {
namespace {

struct ChannelSpec {
    std::string_view label;
    std::size_t message_limit;
    std::size_t buffered_limit;
};
// Index 0 "screen", 1 "control", 2 "file". Screen sends are paced by the
// send loop instead of a buffered limit per message.
constexpr std::array<ChannelSpec, 3> channel_table{{
    {"screen", screen_message_limit, 10485760},
    {"control", 1048576, 2097152},
    {"file", 65536, 262144},
}};
constexpr int screen_index = 0;
constexpr int control_index = 1;
constexpr int file_index = 2;
constexpr std::string_view channel_protocol = "vln-direct-v2";

constexpr std::uint16_t ice_port_rule = 38444;
constexpr std::uint32_t min_start_timeout_ms = 1000;
constexpr std::uint32_t max_start_timeout_ms = 30000;
// What this side accepts in one message (a=max-message-size): a whole
// control message; screen messages travel in fragments.
constexpr std::size_t local_max_message_size = 1048576;

constexpr std::size_t max_candidates = 128;
constexpr std::size_t max_candidate_line = 1024;
// Candidates are trickled more than this apart, so a burst of gathered
// candidates does not arrive at the operator as one burst of relay lines.
constexpr std::uint64_t trickle_gap_ms = 64;

// Fragments leave only while "screen" buffers less than this, so control
// messages and pings never queue behind screen data.
constexpr std::size_t screen_send_ceiling = 131072;
constexpr std::size_t screen_busy_buffered = 65536;
constexpr std::size_t min_screen_message_size = vlw2_max_fragment;
// The health and send thread sleeps this long between ticks.
constexpr auto tick_interval = std::chrono::milliseconds(FragmentCredit::tick_ms);

int channel_index(std::string_view label) {
    for (std::size_t i = 0; i < channel_table.size(); ++i)
        if (channel_table[i].label == label) return static_cast<int>(i);
    return -1;
}

bool valid_config(const Peer::Config& config) {
    return is_session_token(config.session_token) && config.ice_host == qor::built_in_server_host && config.ice_port == ice_port_rule &&
           config.start_timeout_ms >= min_start_timeout_ms && config.start_timeout_ms <= max_start_timeout_ms;
}

std::string make_nonce() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string nonce;
    for (unsigned char b : bytes) {
        nonce += hex[b >> 4];
        nonce += hex[b & 15];
    }
    return nonce;
}

void init_library_logger() {
    static const bool done = [] {
        rtc::InitLogger(rtc::LogLevel::None);
        return true;
    }();
    (void)done;
}

rtc::DataChannelInit channel_init(int index) {
    rtc::DataChannelInit init;
    init.protocol = std::string(channel_protocol);
    init.negotiated = false;
    if (index == screen_index) {
        init.reliability.unordered = true;
        init.reliability.maxRetransmits = 1;
    }
    return init;
}

bool reliability_fits(int index, const rtc::Reliability& r) {
    if (r.maxPacketLifeTime) return false;
    if (index == screen_index) return r.unordered && r.maxRetransmits && *r.maxRetransmits == 1;
    return !r.unordered && !r.maxRetransmits;
}

using Channels = std::array<std::shared_ptr<rtc::DataChannel>, 3>;

// What a failed or closed peer hands to a thread of its own to shut down.
struct Retired {
    std::shared_ptr<rtc::PeerConnection> connection;
    Channels channels;
    bool empty() const { return !connection && !channels[0] && !channels[1] && !channels[2]; }
};

void shut_down(Retired& r) {
    for (auto& channel : r.channels) {
        if (!channel) continue;
        try {
            channel->resetCallbacks();
            channel->close();
        } catch (...) {
            // a channel that cannot close goes with its connection
        }
    }
    if (r.connection) {
        try {
            r.connection->resetCallbacks();
            r.connection->close();
        } catch (...) {
            // nothing more can be done for a connection that does not close
        }
    }
}

void retire(Retired r) {
    if (r.empty()) return;
    auto record = std::make_shared<Retired>(std::move(r));
    if (!start_peer_thread([record] { shut_down(*record); })) shut_down(*record);
}

}  // namespace

std::size_t channel_message_limit(std::string_view channel) noexcept {
    const int index = channel_index(channel);
    return index < 0 ? 0 : channel_table[static_cast<std::size_t>(index)].message_limit;
}

// Wakes a peer's own threads when the peer ends or has a signal to hand
// out; shared with them, so it outlives the Impl.
struct PeerWake {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool signal_work = false;

    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    }
    void signal() {
        std::lock_guard lock(mutex);
        signal_work = true;
        cv.notify_all();
    }
    // Waits at most limit; true when the peer ended.
    bool wait(std::chrono::milliseconds limit, bool for_signal) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return ended || (for_signal && signal_work); });
        if (for_signal) signal_work = false;
        return ended;
    }
};

class Peer::Impl : public std::enable_shared_from_this<Peer::Impl> {
public:
    Impl(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed, LimitClock clock)
        : config_(std::move(config)),
          limit_clock_(std::move(clock)),
          signal_out_(std::move(signal_out)),
          message_in_(std::move(message_in)),
          path_changed_(std::move(path_changed)),
          wake_(std::make_shared<PeerWake>()) {}
    ~Impl() { wake_->end(); }

    bool start();
    void close(bool notify);
    void fail(const std::string& reason);
    void apply_signal(const Json& signal);
    bool send(std::string_view channel, std::string_view payload, bool anchor);
    bool screen_busy();
    bool screen_ready();
    bool request_screen_reset();
    std::uint64_t buffered_amount(std::string_view channel);
    bool healthy();
    Path path() {
        std::lock_guard lock(state_mutex_);
        return state_;
    }

private:
    bool is_active() {
        std::lock_guard lock(state_mutex_);
        return started_ && (state_ == Path::negotiating || state_ == Path::direct);
    }
    bool is_direct() {
        std::lock_guard lock(state_mutex_);
        return state_ == Path::direct;
    }
    Retired take_connection_locked();
    void notify_path(Path path, const std::string& reason);
    void attach(const std::shared_ptr<rtc::DataChannel>& channel);
    void on_connected();
    void on_connected_guarded();
    void handle_message(int index, rtc::message_variant message);
    void handle_wan(const WanMessage& wan);
    void deliver(int index, const std::string& message);
    bool send_text(int index, std::string_view payload);
    void send_wan(WanKind kind, const std::string& nonce, std::uint64_t sequence);
    void on_local_description(const rtc::Description& description);
    void on_local_candidate(const rtc::Candidate& candidate);
    void enqueue_local_candidate_locked(const std::string& line);
    void note_description_candidate_locked(const std::string& line);
    void send_signal(const Json& payload);
    // One step of the signal thread; false once it has nothing more to do.
    bool signal_step();
    void tick();
    void send_fragments();
    void register_callbacks(const std::shared_ptr<rtc::PeerConnection>& connection);
    bool start_threads();

    const Config config_;
    const LimitClock limit_clock_;

    // Guards every member below except the three callbacks.
    mutable std::mutex state_mutex_;
    // Held while a callback is copied and while message_in and path_changed
    // run; recursive because a callback may call back into the peer (close
    // from inside path_changed).
    std::recursive_mutex callback_mutex_;
    // Serialises start and apply_signal.
    std::recursive_mutex start_mutex_;

    SignalOut signal_out_;
    MessageIn message_in_;
    PathChanged path_changed_;
    bool notifications_ = true;  // callback mutex

    bool started_ = false;
    bool remote_description_applied_ = false;
    bool local_description_seen_ = false;
    std::uint64_t remote_candidate_count_ = 0;
    std::optional<Json> pending_description_;  // handed out by the signal thread
    std::deque<std::string> local_candidates_;
    std::vector<std::string> seen_candidates_;
    std::uint64_t last_candidate_time_ = 0;
    bool description_sent_ = false;
    bool candidate_sent_ = false;
    Path state_ = Path::negotiating;
    std::shared_ptr<rtc::PeerConnection> connection_;
    Channels channels_;
    std::vector<rtc::Candidate> queued_remote_candidates_;
    ScreenSendState screen_;
    ScreenReassembler reassembler_;
    DirectHealth health_;
    std::string own_nonce_;
    std::string peer_nonce_;
    FragmentCredit fragment_credit_;

    const std::shared_ptr<PeerWake> wake_;
};

Retired Peer::Impl::take_connection_locked() {
    Retired r{std::move(connection_), std::move(channels_)};
    connection_.reset();
    channels_ = {};
    queued_remote_candidates_.clear();
    local_candidates_.clear();
    seen_candidates_.clear();
    pending_description_.reset();
    last_candidate_time_ = 0;
    description_sent_ = false;
    candidate_sent_ = false;
    screen_.reset();
    reassembler_.reset();
    health_.stop();
    return r;
}

void Peer::Impl::fail(const std::string& reason) {
    Retired retired;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == Path::relay || state_ == Path::closed) return;
        state_ = Path::relay;
        retired = take_connection_locked();
    }
    wake_->end();
    notify_path(Path::relay, reason);
    retire(std::move(retired));
}

void Peer::Impl::close(bool notify) {
    Retired retired;
    Path previous;
    {
        std::lock_guard lock(state_mutex_);
        previous = state_;
        state_ = Path::closed;
        retired = take_connection_locked();
    }
    wake_->end();
    {
        std::lock_guard lock(callback_mutex_);
        if (notify && previous != Path::closed && notifications_ && path_changed_) {
            try {
                PathChanged report = path_changed_;
                report(Path::closed, "session_closed");
            } catch (...) {
                // the owner's report failed; the peer is closed all the same
            }
        }
        notifications_ = false;
        signal_out_ = nullptr;
        message_in_ = nullptr;
        path_changed_ = nullptr;
    }
    retire(std::move(retired));
}

void Peer::Impl::notify_path(Path path, const std::string& reason) {
    std::lock_guard lock(callback_mutex_);
    if (!notifications_ || this->path() != path || !path_changed_) return;
    try {
        PathChanged report = path_changed_;
        report(path, reason);
    } catch (...) {
        // a report the owner could not take changes nothing here
    }
}

bool Peer::Impl::start() {
    std::lock_guard start_lock(start_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        if (started_ || state_ != Path::negotiating) return false;
        started_ = true;
    }
    if (!valid_config(config_)) {
        fail("direct_configuration_rejected");
        return false;
    }
    notify_path(Path::negotiating, "direct_negotiating");
    if (!is_active()) return false;
    try {
        std::string nonce = make_nonce();
        if (!is_peer_nonce(nonce)) {
            fail("direct_nonce_unavailable");
            return false;
        }
        {
            std::lock_guard lock(state_mutex_);
            own_nonce_ = nonce;
        }
        init_library_logger();
        rtc::Configuration rtc_config;
        rtc_config.iceServers.emplace_back(config_.ice_host, config_.ice_port);
        rtc_config.disableAutoNegotiation = true;
        rtc_config.enableIceTcp = false;
        rtc_config.disableFingerprintVerification = false;
        rtc_config.maxMessageSize = local_max_message_size;
        auto connection = std::make_shared<rtc::PeerConnection>(rtc_config);
        {
            std::lock_guard lock(state_mutex_);
            if (state_ != Path::negotiating) return false;
            connection_ = connection;
        }
        register_callbacks(connection);
        if (config_.offerer) {
            for (int index = 0; index < 3; ++index) {
                attach(connection->createDataChannel(std::string(channel_table[index].label), channel_init(index)));
                if (!is_active()) return false;
            }
            connection->setLocalDescription(rtc::Description::Type::Offer);
        }
        if (!start_threads()) {
            fail("direct_start_failed");
            return false;
        }
    } catch (...) {
        fail("direct_start_failed");
        return false;
    }
    return is_active();
}

void Peer::Impl::register_callbacks(const std::shared_ptr<rtc::PeerConnection>& connection) {
    std::weak_ptr<Impl> weak = weak_from_this();
    connection->onLocalDescription([weak](rtc::Description d) {
        if (auto self = weak.lock()) self->on_local_description(d);
    });
    connection->onLocalCandidate([weak](rtc::Candidate c) {
        if (auto self = weak.lock()) self->on_local_candidate(c);
    });
    connection->onDataChannel([weak](std::shared_ptr<rtc::DataChannel> channel) {
        auto self = weak.lock();
        if (!self) return;
        if (self->config_.offerer) {
            try {
                if (channel) channel->close();
            } catch (...) {
                // refused either way
            }
            self->fail("direct_channel_unexpected");
        } else {
            self->attach(channel);
        }
    });
    connection->onStateChange([weak](rtc::PeerConnection::State state) {
        auto self = weak.lock();
        if (!self) return;
        using S = rtc::PeerConnection::State;
        if (state == S::Connected) self->on_connected_guarded();
        else if (state == S::Disconnected || state == S::Failed || state == S::Closed) self->fail("direct_connection_lost");
    });
    connection->onIceStateChange([weak](rtc::PeerConnection::IceState state) {
        auto self = weak.lock();
        if (!self) return;
        using S = rtc::PeerConnection::IceState;
        if (state == S::Connected || state == S::Completed) self->on_connected_guarded();
        else if (state == S::Failed || state == S::Disconnected || state == S::Closed) self->fail("direct_ice_lost");
    });
}

bool Peer::Impl::start_threads() {
    std::weak_ptr<Impl> weak = weak_from_this();
    std::shared_ptr<PeerWake> wake = wake_;
    const bool health = start_peer_thread([weak, wake] {
        for (;;) {
            {
                auto self = weak.lock();
                if (!self || !self->is_active()) return;
                self->tick();
            }
            if (wake->wait(tick_interval, false)) return;
        }
    });
    const std::uint32_t timeout = config_.start_timeout_ms;
    const bool timer = start_peer_thread([weak, wake, timeout] {
        if (wake->wait(std::chrono::milliseconds(timeout), false)) return;
        auto self = weak.lock();
        if (!self) return;
        self->on_connected_guarded();
        if (self->path() == Path::negotiating) self->fail("direct_timeout");
    });
    const bool signals = start_peer_thread([weak, wake] {
        for (;;) {
            {
                auto self = weak.lock();
                if (!self || !self->signal_step()) return;
            }
            if (wake->wait(tick_interval, true)) return;
        }
    });
    return health && timer && signals;
}

void Peer::Impl::attach(const std::shared_ptr<rtc::DataChannel>& channel) {
    if (!channel) {
        fail("direct_channel_rejected");
        return;
    }
    const int index = channel_index(channel->label());
    if (index < 0 || channel->protocol() != channel_protocol || !reliability_fits(index, channel->reliability())) {
        try {
            channel->close();
        } catch (...) {
            // refused either way
        }
        fail("direct_channel_rejected");
        return;
    }
    bool placed = false;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == Path::negotiating && !channels_[index]) {
            channels_[index] = channel;
            placed = true;
        }
    }
    if (!placed) {
        try {
            channel->close();
        } catch (...) {
            // refused either way
        }
        if (is_active()) fail("direct_channel_duplicate");
        return;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    channel->onOpen([weak] {
        if (auto self = weak.lock()) self->on_connected_guarded();
    });
    channel->onClosed([weak] {
        if (auto self = weak.lock()) self->fail("direct_channel_closed");
    });
    channel->onError([weak](std::string) {
        if (auto self = weak.lock()) self->fail("direct_channel_failed");
    });
    channel->onMessage([weak, index](rtc::message_variant message) {
        if (auto self = weak.lock()) self->handle_message(index, std::move(message));
    });
    on_connected_guarded();
}

void Peer::Impl::on_connected_guarded() {
    try {
        on_connected();
    } catch (...) {
        fail("direct_connection_failed");
    }
}

void Peer::Impl::on_connected() {
    std::shared_ptr<rtc::PeerConnection> connection;
    Channels channels;
    {
        std::lock_guard lock(state_mutex_);
        if (!started_ || state_ != Path::negotiating) return;
        connection = connection_;
        channels = channels_;
    }
    if (!connection) return;
    for (const auto& channel : channels)
        if (!channel || !channel->isOpen()) return;
    rtc::Candidate local, remote;
    if (!connection->getSelectedCandidatePair(&local, &remote)) return;
    if (!is_usable_candidate(local) || !is_usable_candidate(remote)) {
        fail("direct_candidate_rejected");
        return;
    }
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::negotiating || connection_ != connection || channels_ != channels) return;
        state_ = Path::direct;
        health_.start(limit_clock_());
    }
    notify_path(Path::direct, "direct_connected");
}

void Peer::Impl::handle_message(int index, rtc::message_variant message) {
    on_connected_guarded();
    if (!is_direct()) return;
    const bool binary = std::holds_alternative<rtc::binary>(message);
    if (index != screen_index && binary) return fail("direct_binary_rejected");
    if (index == screen_index && !binary) return fail("direct_screen_protocol_rejected");
    if (index == screen_index) {
        const rtc::binary& bytes = std::get<rtc::binary>(message);
        const std::string_view fragment(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ReassemblyResult result;
        {
            std::lock_guard lock(state_mutex_);
            if (state_ != Path::direct) return;
            result = reassembler_.reassemble(fragment, limit_clock_());
            if (!result.error && result.message) {
                if (peer_nonce_.empty()) peer_nonce_ = result.message->sender_nonce;
                else if (peer_nonce_ != result.message->sender_nonce) result.error = true;
            }
        }
        if (result.error) return fail("direct_screen_fragment_rejected");
        if (!result.message) return;
        if (result.message->payload.empty() || result.message->payload.size() > channel_message_limit("screen")) {
            return fail("direct_message_rejected");
        }
        send_wan(WanKind::frame, result.message->sender_nonce, result.message->id);
        return deliver(index, result.message->payload);
    }
    const std::string& text = std::get<std::string>(message);
    if (text.empty() || text.size() > channel_table[index].message_limit) return fail("direct_message_rejected");
    if (index == control_index) {
        const WanMessage wan = parse_wan_message(text);
        if (wan.kind == WanKind::malformed) return fail("direct_health_rejected");
        if (wan.kind != WanKind::not_wan) return handle_wan(wan);
    }
    deliver(index, text);
}

void Peer::Impl::handle_wan(const WanMessage& wan) {
    bool answer = false;
    bool rejected = false;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct) return;
        const std::uint64_t now = limit_clock_();
        rejected = !health_.count_message(now);
        if (!rejected && wan.kind == WanKind::ping) {
            if (peer_nonce_.empty()) peer_nonce_ = wan.nonce;
            rejected = peer_nonce_ != wan.nonce;
            answer = !rejected;
        } else if (!rejected && wan.nonce == own_nonce_) {
            if (wan.kind == WanKind::echo) health_.accept_echo(wan.sequence, now);
            else if (wan.kind == WanKind::frame) screen_.acknowledge(wan.sequence);
        }
    }
    if (rejected) return fail("direct_health_rejected");
    if (answer) send_wan(WanKind::echo, wan.nonce, wan.sequence);
}

void Peer::Impl::deliver(int index, const std::string& message) {
    std::lock_guard lock(callback_mutex_);
    if (!notifications_ || !is_direct() || !message_in_) return;
    try {
        MessageIn in = message_in_;
        in(std::string(channel_table[index].label), message);
    } catch (...) {
        fail("direct_message_failed");
    }
}

bool Peer::Impl::send_text(int index, std::string_view payload) {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct) return false;
        channel = channels_[index];
    }
    try {
        if (!channel || !channel->isOpen() || channel->maxMessageSize() < payload.size() ||
            channel->bufferedAmount() + payload.size() > channel_table[index].buffered_limit) {
            return false;
        }
        channel->send(rtc::message_variant(std::string(payload)));
        return true;
    } catch (...) {
        fail("direct_send_failed");
        return false;
    }
}

void Peer::Impl::send_wan(WanKind kind, const std::string& nonce, std::uint64_t sequence) {
    const std::string text = make_wan_message(kind, nonce, sequence);
    if (!text.empty()) send_text(control_index, text);
}

bool Peer::Impl::send(std::string_view channel, std::string_view payload, bool anchor) {
    const int index = channel_index(channel);
    if (index < 0 || payload.empty() || payload.size() > channel_table[index].message_limit) return false;
    if (index == screen_index) {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct || !channels_[screen_index]) return false;
        return screen_.push(payload, limit_clock_(), anchor);
    }
    if (anchor) return false;
    if (index == file_index && screen_busy()) return false;
    return send_text(index, payload);
}

bool Peer::Impl::screen_busy() {
    std::shared_ptr<rtc::DataChannel> screen;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct) return false;
        if (screen_.busy(limit_clock_())) return true;
        screen = channels_[screen_index];
    }
    try {
        return screen && screen->bufferedAmount() >= screen_busy_buffered;
    } catch (...) {
        return false;
    }
}

bool Peer::Impl::screen_ready() {
    std::shared_ptr<rtc::DataChannel> screen;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct || screen_.has_next()) return false;
        screen = channels_[screen_index];
    }
    try {
        return screen && screen->isOpen() && screen->maxMessageSize() >= min_screen_message_size &&
               screen->bufferedAmount() < screen_send_ceiling;
    } catch (...) {
        return false;
    }
}

bool Peer::Impl::request_screen_reset() {
    std::lock_guard lock(state_mutex_);
    if (state_ != Path::direct) return false;
    screen_.enable_pipelining();
    return true;
}

std::uint64_t Peer::Impl::buffered_amount(std::string_view name) {
    const int index = channel_index(name);
    if (index < 0) return 0;
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct) return 0;
        channel = channels_[index];
    }
    try {
        return channel ? channel->bufferedAmount() : 0;
    } catch (...) {
        return 0;
    }
}

bool Peer::Impl::healthy() {
    std::lock_guard lock(state_mutex_);
    return state_ == Path::direct && health_.healthy(limit_clock_());
}

void Peer::Impl::tick() {
    try {
        bool stalled = false;
        DirectHealth::Step step;
        std::string nonce;
        {
            std::lock_guard lock(state_mutex_);
            if (state_ != Path::direct) return;
            const std::uint64_t now = limit_clock_();
            screen_.tick(now);
            reassembler_.expire(now);
            stalled = screen_.stall_count() >= ScreenSendState::stall_limit;
            step = health_.step(now, stalled);
            nonce = own_nonce_;
        }
        if (stalled) {
            bool still = false;
            {
                std::lock_guard lock(state_mutex_);
                still = state_ == Path::direct && screen_.stall_count() >= ScreenSendState::stall_limit;
            }
            if (still) fail("direct_screen_stalled");
            return;
        }
        if (step.timed_out) {
            bool still = false;
            {
                std::lock_guard lock(state_mutex_);
                still = state_ == Path::direct && health_.timed_out(limit_clock_());
            }
            if (still) fail("direct_health_timeout");
            return;
        }
        if (step.ping) send_wan(WanKind::ping, nonce, step.ping);
        send_fragments();
    } catch (...) {
        fail("direct_send_failed");
    }
}

void Peer::Impl::send_fragments() {
    std::uint64_t credit = 0;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ != Path::direct) return;
        credit = fragment_credit_.take(steady_clock_ms());
    }
    for (std::uint64_t k = 0; k < credit; ++k) {
        Channels channels;
        std::string nonce;
        {
            std::lock_guard lock(state_mutex_);
            if (state_ != Path::direct) return;
            channels = channels_;
            nonce = own_nonce_;
        }
        const auto& screen = channels[screen_index];
        const auto& control = channels[control_index];
        if (!screen || !control || !screen->isOpen() || !control->isOpen() || control->bufferedAmount() != 0 ||
            screen->bufferedAmount() >= screen_send_ceiling) {
            return;
        }
        const std::size_t max_size = screen->maxMessageSize();
        std::string fragment;
        {
            std::lock_guard lock(state_mutex_);
            if (state_ != Path::direct || channels_ != channels) return;
            fragment = screen_.take_fragment(nonce, max_size, limit_clock_);
        }
        if (fragment.empty()) return;
        {
            std::lock_guard lock(state_mutex_);
            fragment_credit_.spend();
        }
        screen->send(reinterpret_cast<const std::byte*>(fragment.data()), fragment.size());
    }
}

void Peer::Impl::on_local_description(const rtc::Description& description) {
    Json payload{{"kind", "p2p.signal"}, {"signalType", description.typeString()}, {"sdp", description.generateSdp()}};
    const std::string expected = config_.offerer ? "offer" : "answer";
    if (!validate_p2p_signal(payload) || description.typeString() != expected) {
        return fail("direct_description_rejected");
    }
    {
        std::lock_guard lock(state_mutex_);
        if (local_description_seen_ || state_ != Path::negotiating) return;
        local_description_seen_ = true;
        for (const rtc::Candidate& c : description.candidates()) note_description_candidate_locked(c.candidate());
        pending_description_ = std::move(payload);
    }
    wake_->signal();
}

void Peer::Impl::on_local_candidate(const rtc::Candidate& candidate) {
    if (!is_usable_candidate(candidate)) return;
    {
        std::lock_guard lock(state_mutex_);
        if (!started_ || (state_ != Path::negotiating && state_ != Path::direct)) return;
        enqueue_local_candidate_locked(candidate.candidate());
    }
    wake_->signal();
}

void Peer::Impl::enqueue_local_candidate_locked(const std::string& line) {
    if (line.empty() || line.size() > max_candidate_line || seen_candidates_.size() >= max_candidates) return;
    if (std::find(seen_candidates_.begin(), seen_candidates_.end(), line) != seen_candidates_.end()) return;
    seen_candidates_.push_back(line);
    local_candidates_.push_back(line);
}

void Peer::Impl::note_description_candidate_locked(const std::string& line) {
    if (line.empty() || line.size() > max_candidate_line) return;
    const bool known = std::find(seen_candidates_.begin(), seen_candidates_.end(), line) != seen_candidates_.end();
    if (!known) {
        if (seen_candidates_.size() >= max_candidates) {
            if (local_candidates_.empty()) return;
            const std::string newest = local_candidates_.back();
            local_candidates_.pop_back();
            std::erase(seen_candidates_, newest);
        }
        seen_candidates_.push_back(line);
    }
    std::erase(local_candidates_, line);
}

void Peer::Impl::send_signal(const Json& payload) {
    SignalOut out;
    try {
        std::lock_guard lock(callback_mutex_);
        if (!notifications_ || !is_active()) return;
        out = signal_out_;
    } catch (...) {
        return fail("signaling_unavailable");
    }
    if (!out) return fail("signaling_unavailable");
    // Called without any lock held: the owner's hand-over may block (a
    // server connection that stalls), and close, message delivery and the
    // health checks must not wait behind it.
    try {
        out(payload);
    } catch (...) {
        fail("signaling_unavailable");
    }
}

bool Peer::Impl::signal_step() {
    std::optional<Json> description;
    std::string candidate;
    std::uint64_t now = 0;
    {
        std::lock_guard lock(state_mutex_);
        if (!started_ || (state_ != Path::negotiating && state_ != Path::direct)) return false;
        if (pending_description_) {
            description = std::move(pending_description_);
            pending_description_.reset();
        } else if (description_sent_ && !local_candidates_.empty()) {
            now = steady_clock_ms();
            const bool due = !candidate_sent_ || (now >= last_candidate_time_ && now - last_candidate_time_ > trickle_gap_ms);
            if (!due) return true;
            candidate = local_candidates_.front();
            local_candidates_.pop_front();
            last_candidate_time_ = now;
            candidate_sent_ = true;
        } else {
            return true;
        }
    }
    if (description) {
        send_signal(*description);
        std::lock_guard lock(state_mutex_);
        if (state_ == Path::negotiating || state_ == Path::direct) description_sent_ = true;
        return true;
    }
    send_signal(Json{{"kind", "p2p.signal"}, {"signalType", "candidate"}, {"candidate", candidate}, {"mid", "0"}});
    const std::uint64_t after = steady_clock_ms();
    std::lock_guard lock(state_mutex_);
    if ((state_ == Path::negotiating || state_ == Path::direct) && last_candidate_time_ < after) {
        last_candidate_time_ = after;
    }
    return true;
}

void Peer::Impl::apply_signal(const Json& signal) {
    std::lock_guard start_lock(start_mutex_);
    if (!is_active()) return;
    if (!validate_p2p_signal(signal)) return fail("direct_signal_rejected");
    try {
        std::shared_ptr<rtc::PeerConnection> connection;
        {
            std::lock_guard lock(state_mutex_);
            connection = connection_;
        }
        if (!connection) return fail("direct_signal_before_start");
        const std::string type = signal.get("signalType").string_or("");
        if (type == "candidate") {
            rtc::Candidate candidate(signal.get("candidate").string_or(""), "0");
            if (!is_usable_candidate(candidate)) return fail("direct_candidate_rejected");
            bool over_limit = false;
            {
                std::lock_guard lock(state_mutex_);
                if (state_ != Path::negotiating && state_ != Path::direct) return;
                over_limit = ++remote_candidate_count_ > max_candidates;
                if (!over_limit && !remote_description_applied_) {
                    queued_remote_candidates_.push_back(std::move(candidate));
                    return;
                }
            }
            if (over_limit) return fail("direct_candidate_limit");
            connection->addRemoteCandidate(std::move(candidate));
            return on_connected_guarded();
        }
        if ((type == "answer") != config_.offerer) return fail("direct_role_rejected");
        rtc::Description description(signal.get("sdp").string_or(""), type);
        std::vector<rtc::Candidate> carried = description.extractCandidates();
        for (rtc::Candidate& c : carried) {
            if (c.mid().empty()) c.setMid("0");
            if (!is_usable_candidate(c)) return fail("direct_candidate_rejected");
        }
        std::vector<rtc::Candidate> queued;
        bool over_limit = false;
        {
            std::lock_guard lock(state_mutex_);
            if (state_ != Path::negotiating || remote_description_applied_) return;
            over_limit = remote_candidate_count_ + carried.size() > max_candidates;
            if (!over_limit) remote_candidate_count_ += carried.size();
            if (!over_limit) {
                remote_description_applied_ = true;
                queued = std::move(queued_remote_candidates_);
                queued_remote_candidates_.clear();
            }
        }
        if (over_limit) return fail("direct_candidate_limit");
        connection->setRemoteDescription(std::move(description));
        if (!config_.offerer && is_active()) connection->setLocalDescription(rtc::Description::Type::Answer);
        for (auto* list : {&carried, &queued}) {
            for (rtc::Candidate& c : *list) {
                if (!is_active()) return;
                connection->addRemoteCandidate(std::move(c));
            }
        }
        return on_connected_guarded();
    } catch (...) {
        return fail("direct_signal_failed");
    }
}

// ---- the public face ----

Peer::Peer(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed)
    : Peer(std::move(config), std::move(signal_out), std::move(message_in), std::move(path_changed), steady_clock_ms) {}
Peer::Peer(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed, LimitClock clock)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(signal_out), std::move(message_in),
                                   std::move(path_changed), std::move(clock))) {}
Peer::~Peer() {
    if (impl_) impl_->close(false);
}
bool Peer::start() { return impl_->start(); }
void Peer::close() { impl_->close(true); }
void Peer::apply_signal(const qor::Json& signal) { impl_->apply_signal(signal); }
bool Peer::send(std::string_view channel, std::string_view payload) { return impl_->send(channel, payload, false); }
bool Peer::send_screen_anchor(std::string_view payload) { return impl_->send("screen", payload, true); }
bool Peer::screen_busy() const { return impl_->screen_busy(); }
bool Peer::screen_ready() const { return impl_->screen_ready(); }
bool Peer::request_screen_reset() { return impl_->request_screen_reset(); }
std::uint64_t Peer::buffered_amount(std::string_view channel) const { return impl_->buffered_amount(channel); }
bool Peer::healthy() const { return impl_->healthy(); }
Path Peer::path() const { return impl_->path(); }
void Peer::relay_requested() { impl_->fail("direct_peer_requested_relay"); }

}  // namespace qor::direct
