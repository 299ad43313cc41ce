/*
 * Takes one side of a connection from the exchange of descriptions to encrypted data. The offering
 * side calls create_offer and then set_remote_description; the answering side calls
 * set_remote_description and then create_answer. Whichever call comes first starts ICE, and the
 * remote description then starts DTLS over it. mutex_ guards the transports and the negotiation
 * state. Events from below arrive through lambdas that lock a weak pointer and release mutex_
 * before they call the user.
 */
#include "rtc/transport_session.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace rtc::impl {

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
// because start_ice and start_dtls call weak_from_this().
std::shared_ptr<TransportSession> TransportSession::create(Config config, Callbacks callbacks) {
    return std::shared_ptr<TransportSession>(new TransportSession(std::move(config), std::move(callbacks)));
}

TransportSession::TransportSession(Config config, Callbacks callbacks)
    : config_(std::move(config)), callbacks_(std::move(callbacks)) {}

// Once the last owner is gone, lock() in the registered callbacks gives null, so stopping the
// transports from here reports nothing to the user.
TransportSession::~TransportSession() { close(); }

// Runs with mutex_ held by create_offer or set_remote_description.
void TransportSession::start_ice(IceRole role) {
    IceTransport::Config ice_config;
    ice_config.role = role;
    ice_config.stun_host = config_.stun_host;
    ice_config.stun_port = config_.stun_port;
    ice_config.bind_address = config_.bind_address;
    ice_config.filter = config_.filter;
    ice_ = std::make_shared<IceTransport>(ice_config);
    // The host candidates are known before start(), and local_description writes the same list
    // into the SDP. Their lines are recorded first so that the callback below can skip them.
    for (const auto& c : ice_->host_candidates()) described_.insert(c.candidate());

    // The session owns ice_, so a strong pointer in its callbacks would form a cycle that keeps
    // both alive until close() is called.
    std::weak_ptr<TransportSession> weak = weak_from_this();
    IceTransport::Callbacks callbacks;
    callbacks.local_candidate = [weak](const Candidate& c) {
        auto self = weak.lock();
        if (!self) return;
        {
            // create_offer still holds this mutex while it builds the offer, so a candidate found
            // meanwhile on another thread waits here. The lock ends before the user's callback,
            // which may therefore call back into the session.
            std::lock_guard lock(self->mutex_);
            if (self->described_.count(c.candidate())) return;
        }
        if (self->callbacks_.local_candidate) self->callbacks_.local_candidate(c);
    };
    callbacks.gathering_done = [weak] {
        if (auto self = weak.lock(); self && self->callbacks_.gathering_done) self->callbacks_.gathering_done();
    };
    callbacks.state_changed = [weak](IceState s) {
        if (auto self = weak.lock(); self && self->callbacks_.ice_state_changed) self->callbacks_.ice_state_changed(s);
    };
    ice_->start(std::move(callbacks));
}

Description TransportSession::local_description(Description::Type type, Description::Role role) {
    Description::LocalParameters p;
    p.type = type;
    p.role = role;
    p.ice_ufrag = ice_->local_ufrag();
    p.ice_pwd = ice_->local_pwd();
    p.fingerprint = dtls_context_->certificate().fingerprint();
    unsigned char id[8];
    if (RAND_bytes(id, sizeof id) != 1) throw std::runtime_error("RAND_bytes");
    // Shifts before it ors, first byte highest: bytes 0x01 and 0x02 append 0x0102.
    for (unsigned char b : id) p.session_id = p.session_id << 8 | b;
    p.session_id &= 0x7fffffffffffffffull;  // RFC 8866 5.2: fits a signed 64-bit NTP-style value
    p.max_message_size = config_.max_message_size;
    p.candidates = ice_->host_candidates();
    return Description::make_local(std::move(p));
}

Description TransportSession::create_offer() {
    std::lock_guard lock(mutex_);
    // ice_ is also set once a remote offer was taken, so this refuses an answering side as well as
    // a second offer.
    if (ice_) throw std::logic_error("the offer was made already");
    offerer_ = true;
    start_ice(IceRole::controlling);
    return local_description(Description::Type::Offer, Description::Role::ActPass);
}

// The caller holds mutex_ and has checked that the fingerprint is present, as it is dereferenced
// here.
void TransportSession::start_dtls(const Description& remote, bool client) {
    DtlsTransport::Config config{client, dtls_context_, *remote.fingerprint()};
    std::weak_ptr<TransportSession> weak = weak_from_this();
    DtlsTransport::Callbacks callbacks;
    callbacks.state_changed = [weak](DtlsState s) {
        if (auto self = weak.lock(); self && self->callbacks_.dtls_state_changed) self->callbacks_.dtls_state_changed(s);
    };
    callbacks.data = [weak](ByteView d) {
        if (auto self = weak.lock(); self && self->callbacks_.data) self->callbacks_.data(d);
    };
    callbacks.ice_state_changed = [weak](IceState s) {
        if (auto self = weak.lock(); self && self->callbacks_.ice_state_changed) self->callbacks_.ice_state_changed(s);
    };
    dtls_ = DtlsTransport::create(ice_, config, std::move(callbacks));
}

void TransportSession::set_remote_description(const Description& remote) {
    std::lock_guard lock(mutex_);
    if (remote_) throw std::logic_error("the remote description was set already");
    if (!remote.fingerprint()) throw std::invalid_argument("no fingerprint");
    bool is_offer = remote.type() == Description::Type::Offer;
    // An offerer given an offer compares true with true and throws; a side that made no offer and
    // gets an answer compares false with false and throws. The second test refuses types that are
    // neither.
    if (is_offer == offerer_ || (!is_offer && remote.type() != Description::Type::Answer))
        throw std::logic_error("the description's type does not fit the role");
    if (is_offer && !ice_) start_ice(IceRole::controlled);
    if (!is_offer && remote.role() == Description::Role::ActPass)
        throw std::invalid_argument("an answer must choose the DTLS role");
    // From here on a second call throws. The checks above come first, so a refused description can
    // be followed by a corrected one.
    remote_ = remote;
    ice_->set_remote_credentials(remote.iceUfrag(), remote.icePwd());
    for (auto c : remote.candidates())
        if (c.resolve()) ice_->add_remote_candidate(std::move(c));
    if (remote.endOfCandidates()) ice_->set_remote_gathering_done();
    // RFC 8842 5: the answerer takes the active role; the offerer does what
    // the answer's a=setup leaves it.
    bool client = is_offer ? true : remote.role() == Description::Role::Passive;
    // An answer with a=setup:active, as create_answer makes it, leaves client false, so the
    // offerer becomes the DTLS server.
    start_dtls(remote, client);
}

Description TransportSession::create_answer() {
    std::lock_guard lock(mutex_);
    if (offerer_ || !remote_) throw std::logic_error("no offer to answer");
    return local_description(Description::Type::Answer, Description::Role::Active);
}

void TransportSession::add_remote_candidate(Candidate candidate) {
    std::lock_guard lock(mutex_);
    if (!ice_ || !candidate.resolve()) return;
    ice_->add_remote_candidate(std::move(candidate));
}

bool TransportSession::send(ByteView data) {
    std::shared_ptr<DtlsTransport> dtls;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the transport alive if close() runs on another thread during the send,
        // which happens outside the lock.
        dtls = dtls_;
    }
    return dtls && dtls->send(data);
}

void TransportSession::post(std::function<void()> task) {
    std::shared_ptr<IceTransport> ice;
    {
        std::lock_guard lock(mutex_);
        ice = ice_;
    }
    if (ice) ice->post(std::move(task));
}

std::optional<std::pair<Candidate, Candidate>> TransportSession::selected_pair() const {
    std::lock_guard lock(mutex_);
    if (!ice_) return std::nullopt;
    return ice_->selected_pair();
}

DtlsState TransportSession::dtls_state() const {
    std::lock_guard lock(mutex_);
    // close() empties dtls_, so a closed session reports new_ again.
    return dtls_ ? dtls_->state() : DtlsState::new_;
}

bool TransportSession::fingerprint_verified() const {
    std::lock_guard lock(mutex_);
    return dtls_ && dtls_->fingerprint_verified();
}

void TransportSession::close() {
    std::shared_ptr<DtlsTransport> dtls;
    std::shared_ptr<IceTransport> ice;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointers out makes a second close(), such as the destructor's, do nothing.
        // stop() is called without the lock because the candidate callback takes mutex_ and would
        // block a stop() that waited for it.
        dtls = std::move(dtls_);
        ice = std::move(ice_);
    }
    if (dtls) dtls->stop();
    if (ice) ice->stop();
}

}  // namespace rtc::impl
