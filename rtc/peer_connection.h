// One WebRTC peer connection carrying data channels only: ICE, DTLS, SCTP
// and DCEP under the API the direct path uses. Callbacks (this object's and
// its channels') run on one callback thread of the connection, in order,
// never inside a call of the user, each holding only a weak reference to
// the object it belongs to. close, resetCallbacks and the last release
// work from any thread, also from inside a callback, and never wait for
// the transports' shut-down, which runs on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rtc/candidate.h"
#include "rtc/configuration.h"
#include "rtc/data_channel.h"
#include "rtc/description.h"

namespace rtc {

namespace impl {
class DatagramFilter;
// What only tests set: a filter on every datagram sent.
struct PeerConnectionHooks {
    std::shared_ptr<DatagramFilter> filter;
};
}  // namespace impl

class PeerConnection {
public:
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };
    enum class IceState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

    // Throws std::invalid_argument for a setting this library refuses
    // (ICE over TCP, no fingerprint check, an empty port range).
    explicit PeerConnection(Configuration config = {});
    PeerConnection(Configuration config, impl::PeerConnectionHooks hooks);
    ~PeerConnection();  // closes it
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    void onLocalDescription(std::function<void(Description)> callback);
    void onLocalCandidate(std::function<void(Candidate)> callback);
    void onDataChannel(std::function<void(std::shared_ptr<DataChannel>)> callback);
    void onStateChange(std::function<void(State)> callback);
    void onIceStateChange(std::function<void(IceState)> callback);
    void resetCallbacks();

    // Channels are opened in band (DCEP) once SCTP is up, unless negotiated.
    std::shared_ptr<DataChannel> createDataChannel(std::string label, DataChannelInit init = {});
    // Unspec: an offer, or the answer after a remote offer. Throws
    // std::logic_error when the type does not fit.
    void setLocalDescription(Description::Type type = Description::Type::Unspec);
    // Throws std::invalid_argument for an unusable description and
    // std::logic_error for one that does not fit the negotiation.
    void setRemoteDescription(Description description);
    // Throws std::logic_error before the remote description.
    void addRemoteCandidate(Candidate candidate);
    bool getSelectedCandidatePair(Candidate* local, Candidate* remote);
    State state() const;
    IceState iceState() const;
    void close();

private:
    std::shared_ptr<impl::PeerCore> core_;
};

}  // namespace rtc
