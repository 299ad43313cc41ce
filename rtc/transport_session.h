// The transport of one peer connection below SCTP: a certificate, the ICE
// transport and, once the remote description gives the DTLS role and
// fingerprint, the DTLS transport on top of it. It makes the local
// description, takes the remote one and trickled candidates, and reports
// candidates and states. Each layer owns the one below; every callback
// registered below holds a weak pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "rtc/description.h"
#include "rtc/dtls_transport.h"

namespace rtc::impl {

class TransportSession : public std::enable_shared_from_this<TransportSession> {
public:
    struct Config {
        std::string stun_host;
        std::uint16_t stun_port = 3478;
        std::optional<SocketAddress> bind_address;
        std::shared_ptr<DatagramFilter> filter;
        std::uint64_t max_message_size = 262144;  // RFC 8841 6: what this side accepts
    };
    struct Callbacks {
        std::function<void(const Candidate&)> local_candidate;  // not those inside the description
        std::function<void()> gathering_done;
        std::function<void(IceState)> ice_state_changed;
        std::function<void(DtlsState)> dtls_state_changed;
        std::function<void(ByteView)> data;
    };

    static std::shared_ptr<TransportSession> create(Config config, Callbacks callbacks);
    ~TransportSession();

    // Offerer: the offer (ICE controlling, starts gathering and listening).
    Description create_offer();
    // The other side's offer (this side answers) or answer. Throws
    // std::logic_error when its type does not fit the role, and
    // std::invalid_argument for a description that cannot be used.
    void set_remote_description(const Description& remote);
    // Answerer, after set_remote_description: the answer (a=setup:active).
    Description create_answer();
    void add_remote_candidate(Candidate candidate);

    bool send(ByteView data);
    // Runs the task on the transport's I/O thread (dropped before the offer
    // or the remote offer made it, and after close).
    void post(std::function<void()> task);
    std::optional<std::pair<Candidate, Candidate>> selected_pair() const;
    DtlsState dtls_state() const;
    bool fingerprint_verified() const;
    void close();

private:
    TransportSession(Config config, Callbacks callbacks);
    void start_ice(IceRole role);
    Description local_description(Description::Type type, Description::Role role);
    void start_dtls(const Description& remote, bool client);

    Config config_;
    Callbacks callbacks_;
    std::shared_ptr<DtlsContext> dtls_context_ = std::make_shared<DtlsContext>(Certificate::generate());

    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<IceTransport> ice_;
    std::shared_ptr<DtlsTransport> dtls_;
    std::optional<Description> remote_;
    bool offerer_ = false;
    std::set<std::string> described_;  // candidate lines carried in the local description
};

}  // namespace rtc::impl
