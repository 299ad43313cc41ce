// The test side of the operator simulator's direct peer
// (tools/devserver/operator/direct-peer.mjs): JSON datagrams on loopback.
// The operator's signals go straight into the host's peer under test; its
// events are kept for the test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "direct/peer.h"
#include "foundation/json.h"
#include "foundation/worker_thread.h"
#include "rtc/udp_socket.h"

namespace qor::direct::testing {

class OperatorClient {
public:
    // Talks to the peer whose port VLN_DIRECT_OPERATOR_PORT names.
    OperatorClient();
    ~OperatorClient();

    void send(const Json& message);
    // Where the operator's signals go; nullptr drops them.
    void set_host(Peer* host);
    // Waits for an event that pred accepts; the event, or nothing.
    std::optional<Json> wait_event(std::chrono::milliseconds limit, const std::function<bool(const Json&)>& pred);
    std::optional<Json> wait_event(std::chrono::milliseconds limit, const std::string& what);
    // The operator's state (asks and waits).
    std::optional<Json> state(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    // Number of operator signals of this type seen so far.
    std::size_t signals_of(const std::string& type);
    // The operator's signals and its events named what, oldest first.
    std::vector<Json> signals();
    std::vector<Json> events_of(const std::string& what);

private:
    void receive_loop(const StopToken& stop);

    rtc::impl::UdpSocket socket_;
    rtc::impl::SocketAddress peer_;
    std::mutex mutex_;  // guards the members below
    std::condition_variable cv_;
    std::vector<Json> events_;
    std::vector<Json> signals_;
    std::optional<Json> last_state_;
    std::mutex host_mutex_;  // held while a signal is handed to the host
    Peer* host_ = nullptr;
    WorkerThread receiver_;
};

}  // namespace qor::direct::testing
