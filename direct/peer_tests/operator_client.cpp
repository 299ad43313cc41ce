/*
 * Talks JSON datagrams over loopback UDP with the process whose port an environment variable
 * gives. One receiver thread parses what arrives: a signal goes to the host peer and is then
 * recorded, a state reply replaces the last one, and anything else joins the event list. Recording
 * happens under mutex_ and is followed by a notify, so a waiting test thread looks again at its
 * condition. host_mutex_ is separate and held through each hand-over, which makes set_host wait
 * for a hand-over in progress.
 */
#include "direct/peer_tests/operator_client.h"

#include <cstdlib>
#include <string>

namespace qor::direct::testing {
namespace {

std::uint16_t operator_port() {
    const char* text = std::getenv("VLN_DIRECT_OPERATOR_PORT");
    return text ? static_cast<std::uint16_t>(std::atoi(text)) : 0;
}

}  // namespace

// The receiver thread is the last member declared, so it starts after the socket, the mutexes and
// the lists it uses exist.
OperatorClient::OperatorClient()
    : socket_(rtc::impl::AddressFamily::ipv4, rtc::impl::SocketAddress::from_numeric("127.0.0.1", 0)),
      peer_(*rtc::impl::SocketAddress::from_numeric("127.0.0.1", operator_port())),
      receiver_([this](const StopToken& stop) { receive_loop(stop); }) {}

OperatorClient::~OperatorClient() {
    // Cutting off the host first means no signal reaches a peer while the thread is being stopped.
    set_host(nullptr);
    receiver_.request_stop();
    receiver_.join();
}

void OperatorClient::send(const Json& message) {
    const std::string text = message.dump();
    socket_.send_to(peer_, rtc::impl::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Returns only when no hand-over is running, so after set_host(nullptr) the caller may destroy the
// peer.
void OperatorClient::set_host(Peer* host) {
    std::lock_guard lock(host_mutex_);
    host_ = host;
}

void OperatorClient::receive_loop(const StopToken& stop) {
    rtc::impl::SocketWaiter waiter;
    std::vector<std::uint8_t> buffer(65536);
    while (!stop.stop_requested()) {
        // The 20 ms limit lets the loop see a stop request when nothing arrives.
        waiter.wait({&socket_}, 20);
        rtc::impl::SocketAddress from;
        while (auto got = socket_.receive(buffer, from)) {
            Json m;
            try {
                m = Json::parse(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
            } catch (const std::exception&) {
                continue;  // not the operator's
            }
            const std::string op = m.get("op").string_or("");
            if (op == "signal") {
                {
                    // The operator's "p2p.path" relay request reaches the
                    // peer as the host hands it over.
                    std::lock_guard lock(host_mutex_);
                    const Json& payload = m.get("payload");
                    if (host_ && payload.get("kind").string_or("") == "p2p.path") host_->relay_requested();
                    else if (host_) host_->apply_signal(payload);
                }
                // Recorded after the hand-over, so a signal that signals_of counts has already
                // been through the host, if one was set.
                std::lock_guard lock(mutex_);
                signals_.push_back(m.get("payload"));
            } else {
                std::lock_guard lock(mutex_);
                if (op == "state") last_state_ = m.get("state");
                else events_.push_back(m);
            }
            cv_.notify_all();
        }
    }
}

std::optional<Json> OperatorClient::wait_event(std::chrono::milliseconds limit,
                                               const std::function<bool(const Json&)>& pred) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    cv_.wait_for(lock, limit, [&] {
        // Events are not consumed: one that came before the call matches at once, and a repeated
        // call finds the same oldest match again. pred runs under mutex_, so it must not call this
        // client.
        for (const Json& e : events_)
            if (pred(e)) return found = e, true;
        return false;
    });
    return found;
}

std::optional<Json> OperatorClient::wait_event(std::chrono::milliseconds limit, const std::string& what) {
    return wait_event(limit, [&](const Json& e) { return e.get("what").string_or("") == what; });
}

std::optional<Json> OperatorClient::state(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        // Forgets the last reply before asking, so the wait cannot end on a state kept from an
        // earlier call.
        last_state_.reset();
    }
    send(Json{{"op", "state"}});
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return last_state_.has_value(); });
    return last_state_;
}

std::size_t OperatorClient::signals_of(const std::string& type) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Json& s : signals_)
        if (s.get("signalType").string_or("") == type) ++n;
    return n;
}

std::vector<Json> OperatorClient::signals() {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::vector<Json> OperatorClient::events_of(const std::string& what) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const Json& e : events_)
        if (e.get("what").string_or("") == what) out.push_back(e);
    return out;
}

}  // namespace qor::direct::testing
