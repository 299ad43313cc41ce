// What a PeerConnection is made of: the transport session (ICE and DTLS),
// the SCTP association started once DTLS is up, the channels by stream,
// DCEP, the states and the callbacks. The transports call in on their I/O
// thread holding weak references; every user callback goes through the
// connection's callback queue.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rtc/callback_queue.h"
#include "rtc/peer_connection.h"
#include "rtc/sctp_transport.h"
#include "rtc/transport_session.h"

namespace rtc::impl {

class PeerCore : public std::enable_shared_from_this<PeerCore> {
public:
    using State = PeerConnection::State;
    using PeerIceState = PeerConnection::IceState;

    static std::shared_ptr<PeerCore> create(Configuration config, PeerConnectionHooks hooks);
    ~PeerCore();
    PeerCore(const PeerCore&) = delete;
    PeerCore& operator=(const PeerCore&) = delete;

    struct Callbacks {
        std::function<void(Description)> local_description;
        std::function<void(Candidate)> local_candidate;
        std::function<void(std::shared_ptr<DataChannel>)> data_channel;
        std::function<void(State)> state;
        std::function<void(PeerIceState)> ice_state;
    };
    // Sets one callback; the others stay.
    template <typename T>
    void set_callback(std::function<void(T)> Callbacks::*slot, std::function<void(T)> callback) {
        std::lock_guard lock(callback_mutex_);
        callbacks_.*slot = std::move(callback);
    }
    void reset_callbacks();

    std::shared_ptr<DataChannel> create_channel(std::string label, DataChannelInit init);
    void set_local_description(Description::Type type);
    void set_remote_description(Description description);
    void add_remote_candidate(Candidate candidate);
    bool selected_pair(Candidate* local, Candidate* remote);
    State state() const;
    PeerIceState ice_state() const;
    void close();
    // Waits until every transport shut-down started by close has ended;
    // false when some still run after the limit (tests check that none hangs).
    static bool wait_for_shutdowns(std::chrono::milliseconds limit);

private:
    PeerCore(Configuration config, PeerConnectionHooks hooks);
    void make_session();
    template <typename T>
    void emit(std::function<void(T)> Callbacks::*slot, T value);

    // I/O thread.
    void on_local_candidate(const Candidate& candidate);
    void on_ice_state(IceState state);
    void on_dtls_state(DtlsState state);
    void on_data(ByteView packet);
    void start_sctp();
    void on_sctp_state(SctpTransport::State state);
    void on_sctp_message(std::uint16_t stream, std::uint32_t ppid, Bytes message);
    void on_dcep(std::uint16_t stream, const Bytes& message);
    void on_stream_reset(std::uint16_t stream);

    // Under mutex_: gives the channel its stream and sends its OPEN.
    void open_channel_locked(const std::shared_ptr<DataChannel>& channel);
    std::size_t channel_max_message_size_locked() const;
    void set_state_locked(State state);
    std::shared_ptr<DataChannel> channel_locked(std::uint16_t stream) const;
    // Channels still alive, for closing them outside the lock.
    std::vector<std::shared_ptr<DataChannel>> take_channels_locked();

    const Configuration config_;
    const PeerConnectionHooks hooks_;
    const std::shared_ptr<CallbackQueue> queue_ = std::make_shared<CallbackQueue>();
    std::size_t local_max_message_size_ = 262144;

    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<TransportSession> session_;
    std::shared_ptr<SctpTransport> sctp_;
    State state_ = State::New;
    PeerIceState ice_state_ = PeerIceState::New;
    bool closed_ = false;
    std::optional<Description::Type> local_type_;
    bool remote_set_ = false;
    bool remote_is_offer_ = false;
    bool dtls_client_ = false;
    std::uint16_t remote_sctp_port_ = 5000;
    std::uint64_t remote_max_message_size_ = 65536;
    std::uint16_t next_stream_ = 0;
    std::map<std::uint16_t, std::weak_ptr<DataChannel>> channels_;
    std::vector<std::weak_ptr<DataChannel>> unopened_;  // made before SCTP was up

    mutable std::mutex callback_mutex_;
    Callbacks callbacks_;
};

}  // namespace rtc::impl
