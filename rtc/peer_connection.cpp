/*
 * Forwards the public connection API to a shared core, which holds the callbacks, the channels and
 * the negotiation state. The object itself keeps nothing but the pointer to that core. Arguments
 * taken by value are moved on, and nothing is caught here, so what the core throws reaches the
 * caller.
 */
#include "rtc/peer_connection.h"

#include "rtc/peer_core.h"

namespace rtc {

// The empty braces become hooks with a null filter.
PeerConnection::PeerConnection(Configuration config) : PeerConnection(std::move(config), {}) {}

// If create throws, the destructor does not run, so it never meets an unset core_.
PeerConnection::PeerConnection(Configuration config, impl::PeerConnectionHooks hooks)
    : core_(impl::PeerCore::create(std::move(config), std::move(hooks))) {}

// Closes explicitly because core_ is shared: dropping this reference alone would not end a core
// that something else still holds. After a user's close() this is a second call.
PeerConnection::~PeerConnection() { core_->close(); }

// The member pointer names the slot to fill, so one set_callback serves all five setters.
void PeerConnection::onLocalDescription(std::function<void(Description)> callback) {
    core_->set_callback(&impl::PeerCore::Callbacks::local_description, std::move(callback));
}
void PeerConnection::onLocalCandidate(std::function<void(Candidate)> callback) {
    core_->set_callback(&impl::PeerCore::Callbacks::local_candidate, std::move(callback));
}
void PeerConnection::onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback) {
    core_->set_callback(&impl::PeerCore::Callbacks::data_channel, std::move(callback));
}
void PeerConnection::onStateChange(std::function<void(State)> callback) {
    core_->set_callback(&impl::PeerCore::Callbacks::state, std::move(callback));
}
void PeerConnection::onIceStateChange(std::function<void(IceState)> callback) {
    core_->set_callback(&impl::PeerCore::Callbacks::ice_state, std::move(callback));
}
void PeerConnection::resetCallbacks() { core_->reset_callbacks(); }

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(std::string label, DataChannelInit init) {
    return core_->create_channel(std::move(label), std::move(init));
}
void PeerConnection::setLocalDescription(Description::Type type) { core_->set_local_description(type); }
void PeerConnection::setRemoteDescription(Description description) {
    core_->set_remote_description(std::move(description));
}
void PeerConnection::addRemoteCandidate(Candidate candidate) { core_->add_remote_candidate(std::move(candidate)); }
bool PeerConnection::getSelectedCandidatePair(Candidate* local, Candidate* remote) {
    return core_->selected_pair(local, remote);
}
PeerConnection::State PeerConnection::state() const { return core_->state(); }
PeerConnection::IceState PeerConnection::iceState() const { return core_->ice_state(); }
void PeerConnection::close() { core_->close(); }

}  // namespace rtc
