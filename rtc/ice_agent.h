// The ICE agent (RFC 8445 full agent, one data stream with one component)
// with trickle (RFC 8838) and consent freshness (RFC 7675). It decides only:
// sending, time and sockets belong to the transport that owns it, which
// feeds it datagrams and a monotonic clock and passes on what it sends.
// Every member is owned by the thread that drives the agent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rtc/candidate.h"
#include "rtc/stun_message.h"

namespace rtc::impl {

enum class IceRole { controlling, controlled };
enum class IceState { new_, checking, connected, completed, failed, disconnected, closed };

// Where data goes: one of the transport's sockets and the remote address.
struct IceRoute {
    int socket = -1;
    SocketAddress remote;
    friend bool operator==(const IceRoute&, const IceRoute&) = default;
};

class IceAgent {
public:
    struct Config {
        IceRole role = IceRole::controlling;
        std::string local_ufrag;
        std::string local_pwd;
        std::uint64_t tie_breaker = 0;
        std::string mid = "0";
    };
    struct Hooks {
        std::function<void(int socket, const SocketAddress& to, const Bytes& datagram)> send;
        std::function<void(const Candidate&)> local_candidate;
        std::function<void()> gathering_done;
        std::function<void(IceState)> state_changed;
        // A datagram that is not STUN from an address the checks have
        // authenticated.
        std::function<void(ByteView)> data;
    };

    IceAgent(Config config, Hooks hooks);

    // Gathering. Host addresses carry the socket's port; every server of a
    // socket is asked for a server-reflexive address.
    void add_host_candidates(int socket, const std::vector<SocketAddress>& addresses);
    void add_stun_server(int socket, const SocketAddress& server, std::uint64_t now);
    // No further socket or server will be added.
    void finish_gathering_setup();

    void set_remote_credentials(std::string ufrag, std::string pwd, std::uint64_t now);
    // False when the candidate is not a resolved UDP candidate of a family a
    // socket exists for (it is then ignored).
    bool add_remote_candidate(const Candidate& candidate, std::uint64_t now);
    void set_remote_gathering_done() { remote_gathering_done_ = true; }

    void on_datagram(int socket, const SocketAddress& from, ByteView datagram, std::uint64_t now);
    // Runs timers; returns the time of the next one.
    std::uint64_t tick(std::uint64_t now);

    std::optional<IceRoute> route() const;
    // The pair data travels on: the nominated one, or the best valid one.
    std::optional<std::pair<Candidate, Candidate>> selected_pair() const;
    IceState state() const noexcept { return state_; }
    IceRole role() const noexcept { return config_.role; }
    void close();

private:
    enum class PairState { frozen, waiting, in_progress, succeeded, failed };
    struct LocalCandidate {
        int socket;
        Candidate candidate;
    };
    struct Pair {
        int socket;
        Candidate remote;
        std::string foundation;  // local foundation ":" remote foundation
        PairState state = PairState::frozen;
        bool valid = false;
        bool nominated = false;
        bool nominate_on_success = false;  // controlled: USE-CANDIDATE came before our own success
        bool request_received = false;     // an authenticated check came from this address
        std::optional<Candidate> mapped_local;  // local candidate learned from the answer
        std::uint64_t last_consent = 0;
    };
    struct Transaction {
        TransactionId id{};
        std::size_t pair = 0;  // pair index, or the gathering entry for servers
        bool is_gathering = false;
        bool nominating = false;
        bool consent = false;
        Bytes datagram;
        int socket = -1;
        SocketAddress to;
        std::uint64_t next_send = 0;
        std::uint64_t rto = 0;
        int sends = 0;
        int max_sends = 0;
    };
    struct StunServer {
        int socket;
        SocketAddress address;
        bool done = false;
    };

    void emit_state(IceState state);
    void handle_request(int socket, const SocketAddress& from, ByteView raw, const StunMessage& m, std::uint64_t now);
    void handle_response(int socket, const SocketAddress& from, ByteView raw, const StunMessage& m, std::uint64_t now);
    std::size_t find_or_add_pair(int socket, const Candidate& remote, bool& added);
    std::optional<std::size_t> find_pair(int socket, const SocketAddress& remote) const;
    void start_check(std::size_t pair, std::uint64_t now, bool nominating, bool consent = false);
    void send_transaction(Transaction& t, std::uint64_t now);
    void send_ordinary_check(std::uint64_t now);
    void on_pair_valid(std::size_t pair, std::uint64_t now);
    void select(std::size_t pair);
    void maybe_nominate(std::uint64_t now);
    void check_gathering_done();
    void check_failed();
    std::uint32_t local_priority(int socket, std::uint32_t type_preference) const;
    std::uint64_t priority_of(const Pair& pair) const;
    const LocalCandidate* best_local(int socket) const;
    bool has_pending_check(std::size_t pair) const;
    TransactionId new_transaction_id();

    Config config_;
    Hooks hooks_;
    IceState state_ = IceState::new_;
    std::vector<LocalCandidate> locals_;
    std::vector<int> sockets_;
    std::vector<StunServer> servers_;
    bool setup_finished_ = false;
    bool gathering_reported_ = false;
    std::string remote_ufrag_;
    std::string remote_pwd_;
    bool remote_gathering_done_ = false;
    std::vector<Pair> pairs_;
    std::deque<std::size_t> triggered_;
    std::vector<Transaction> transactions_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> latest_request_pair_;
    std::uint64_t next_ordinary_ = 0;
    std::uint64_t next_consent_ = 0;
    bool nomination_started_ = false;
};

}  // namespace rtc::impl
