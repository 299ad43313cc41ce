// The ICE layer as a running transport: it owns the sockets, the ICE agent
// and the one I/O thread that drives them. Callbacks run on that thread;
// the layer above registers them holding only weak pointers to itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/candidate.h"
#include "rtc/ice_agent.h"

namespace rtc::impl {

// Lets a test lose or hold back datagrams on their way out. Production
// transports have none.
class DatagramFilter {
public:
    virtual ~DatagramFilter() = default;
    // Milliseconds to hold the datagram back (0: send now), or nothing to drop it.
    virtual std::optional<std::uint32_t> on_send(ByteView datagram) = 0;
};

class IceTransport {
public:
    struct Config {
        IceRole role = IceRole::controlling;
        std::string stun_host;  // empty: no server-reflexive candidates
        std::uint16_t stun_port = 3478;
        // Gather on this address only (tests keep traffic on one interface).
        std::optional<SocketAddress> bind_address;
        std::shared_ptr<DatagramFilter> filter;
        std::string mid = "0";
    };
    struct Callbacks {
        std::function<void(IceState)> state_changed;
        std::function<void(const Candidate&)> local_candidate;
        std::function<void()> gathering_done;
        std::function<void(ByteView)> data;
        // The upper layer's timer came due (see set_upper_deadline).
        std::function<void(std::uint64_t now)> timer;
    };

    // Opens the sockets and makes the credentials; host candidates are
    // known at once. Throws std::runtime_error when no socket opens.
    explicit IceTransport(Config config);
    ~IceTransport();
    IceTransport(const IceTransport&) = delete;
    IceTransport& operator=(const IceTransport&) = delete;

    const std::string& local_ufrag() const noexcept;
    const std::string& local_pwd() const noexcept;
    std::vector<Candidate> host_candidates() const;

    // Installs the callbacks and starts the I/O thread (gathering, checks).
    void start(Callbacks callbacks);
    // Replaces the callbacks that are set in the argument (the layer above
    // takes over data, timer and state); the others stay.
    void set_callbacks(Callbacks callbacks);

    void set_remote_credentials(std::string ufrag, std::string pwd);
    void add_remote_candidate(Candidate candidate);
    void set_remote_gathering_done();

    // Sends on the selected route; from any thread. False without a route.
    bool send(ByteView datagram);
    // Runs the function on the I/O thread.
    void post(std::function<void()> task);
    // I/O thread only: when the upper layer's timer callback is next due.
    void set_upper_deadline(std::uint64_t deadline_ms);
    bool on_io_thread() const;

    IceState state() const;
    std::optional<std::pair<Candidate, Candidate>> selected_pair() const;
    // Stops the thread; callbacks are not called any more afterwards.
    void stop();

    static std::uint64_t now_ms();

private:
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace rtc::impl
