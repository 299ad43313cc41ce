/*
 * Runs ICE connectivity checks for a set of sockets without doing I/O or reading a clock: time
 * arrives as the now argument, datagrams through on_datagram, and results and outgoing packets
 * leave through the hooks. Remote candidates become pairs, a check on a pair becomes a transaction
 * that tick resends or expires, and a matching, password-checked response makes the pair valid.
 * The controlling side then nominates a valid pair, the controlled side follows the peer's
 * nomination, and tick keeps consent fresh on the selected pair. Transactions and the triggered
 * queue name pairs by index, so pairs are appended and not removed. No lock is taken here, so
 * calls must not overlap, and tick has to be called again by the time it returns.
 */
#include "rtc/ice_agent.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace rtc::impl {
namespace {

constexpr std::uint64_t pacing_ms = 50;              // RFC 8445 14.2: Ta default
constexpr std::uint64_t check_rto_ms = 500;          // RFC 8445 14.3: RTO at least 500 ms
// With the 500 ms RTO doubling, the sends fall at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s. The last
// send is still given 32 s, so an unanswered check fails its pair after about 63.5 s.
constexpr int check_max_sends = 7;                   // RFC 8489 6.2.1: Rc
constexpr std::uint64_t gathering_rto_ms = 250;      // measured: the STUN server on the path answers in < 10 ms
// Sends at 0, 250, 750, 1750 and 3750 ms, then a last wait of 4000 ms, make 7750 ms for a server
// that stays silent.
constexpr int gathering_max_sends = 5;               // with the doubling RTO, gathering ends within 8 s
constexpr std::uint64_t consent_interval_ms = 5000;  // RFC 7675 5.1: every 5 s ...
// The next check is set to now + 5000 - 1000 + random_below(2000), which is 4000 to 5999 ms ahead.
constexpr std::uint64_t consent_jitter_ms = 1000;    // ... randomised by +-20 %
constexpr std::uint64_t consent_timeout_ms = 30000;  // RFC 7675 5.1: consent lost after 30 s
constexpr std::size_t max_pairs = 200;               // 128 remote candidates by at most two sockets, with room for prflx
constexpr std::size_t max_remote_candidates = 160;   // what the signalling admits (128) plus learned prflx: distinct remotes

// A zero bound would divide by zero in the modulo, so it yields the full 64-bit value instead. For
// the small bounds used here the bias of the modulo over 64 random bits is negligible.
std::uint64_t random_below(std::uint64_t bound) {
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) throw std::runtime_error("RAND_bytes");
    return bound ? value % bound : value;
}

// A candidate without a socket address matches nothing, so the dereference is reached only when
// there is one.
bool same_endpoint(const Candidate& c, const SocketAddress& address) {
    return c.socket_address() && *c.socket_address() == address;
}

}  // namespace

IceAgent::IceAgent(Config config, Hooks hooks) : config_(std::move(config)), hooks_(std::move(hooks)) {}

TransactionId IceAgent::new_transaction_id() {
    TransactionId id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) throw std::runtime_error("RAND_bytes");
    return id;
}

// Repeats are swallowed, so callers may emit the same state on each tick and the hook still hears
// it once. Closed is final: nothing that arrives later can bring the agent back. The state is
// stored before the hook runs, so a hook that reads it sees the new value.
void IceAgent::emit_state(IceState state) {
    if (state_ == state || state_ == IceState::closed) return;
    state_ = state;
    if (hooks_.state_changed) hooks_.state_changed(state);
}

std::uint32_t IceAgent::local_priority(int socket, std::uint32_t type_preference) const {
    // One local preference per socket: the first socket is preferred.
    auto it = std::find(sockets_.begin(), sockets_.end(), socket);
    // The position in sockets_ is the rank: the first socket gets local preference 65535, the
    // second 65471. Sockets must therefore keep their order once added, or priorities already
    // signalled would no longer match.
    std::uint32_t index = static_cast<std::uint32_t>(it - sockets_.begin());
    return candidate_priority(type_preference, 65535 - index * 64);
}

// Host candidates alone count, as they are the addresses checks are sent from; a server-reflexive
// one shares its host's socket. The pointer goes into locals_, so it must not be used after a
// push_back there. Null means that the socket has no host candidate yet.
const IceAgent::LocalCandidate* IceAgent::best_local(int socket) const {
    const LocalCandidate* best = nullptr;
    for (const auto& l : locals_) {
        if (l.socket != socket || l.candidate.type() != Candidate::Type::Host) continue;
        if (!best || l.candidate.priority() > best->candidate.priority()) best = &l;
    }
    return best;
}

void IceAgent::add_host_candidates(int socket, const std::vector<SocketAddress>& addresses) {
    // The socket is registered before the priorities are computed, because its position in
    // sockets_ feeds them, and add_remote_candidate pairs only over registered sockets.
    if (std::find(sockets_.begin(), sockets_.end(), socket) == sockets_.end()) sockets_.push_back(socket);
    std::uint32_t order = 0;
    for (const auto& address : addresses) {
        // Several interfaces on one socket: each keeps its own preference.
        std::uint32_t priority = local_priority(socket, type_preference_host) - (order++ << 8);
        Candidate c = Candidate::make_local(Candidate::Type::Host, address, priority,
                                            candidate_foundation(Candidate::Type::Host, address, ""), std::nullopt,
                                            config_.mid);
        locals_.push_back({socket, c});
        if (hooks_.local_candidate) hooks_.local_candidate(c);
    }
}

void IceAgent::add_stun_server(int socket, const SocketAddress& server, std::uint64_t now) {
    servers_.push_back({socket, server});
    Transaction t;
    t.id = new_transaction_id();
    // For a gathering transaction the pair field is an index into servers_, not pairs_. Code that
    // walks the transactions must test is_gathering before using it.
    t.pair = servers_.size() - 1;
    t.is_gathering = true;
    t.socket = socket;
    t.to = server;
    StunMessage request;
    request.transaction_id = t.id;
    t.datagram = serialize_stun(request, "", true);
    t.rto = gathering_rto_ms;
    t.max_sends = gathering_max_sends;
    transactions_.push_back(std::move(t));
    send_transaction(transactions_.back(), now);
}

void IceAgent::finish_gathering_setup() {
    setup_finished_ = true;
    check_gathering_done();
}

// Reports the end of gathering once. Waiting for setup_finished_ keeps a quick answer from the
// first server from ending gathering while others are still being added. With no servers at all,
// finish_gathering_setup reports at once.
void IceAgent::check_gathering_done() {
    if (gathering_reported_ || !setup_finished_) return;
    for (const auto& s : servers_)
        if (!s.done) return;
    gathering_reported_ = true;
    if (hooks_.gathering_done) hooks_.gathering_done();
}

// The password has to be stored before the queue is drained: while it is empty, start_check puts
// the index back on the queue instead of sending. The queued checks go out together, outside the
// pacing.
void IceAgent::set_remote_credentials(std::string ufrag, std::string pwd, std::uint64_t now) {
    remote_ufrag_ = std::move(ufrag);
    remote_pwd_ = std::move(pwd);
    // Checks that waited for the password go now.
    while (!triggered_.empty()) {
        std::size_t p = triggered_.front();
        triggered_.pop_front();
        if (!has_pending_check(p)) start_check(p, now, false);
    }
}

std::optional<std::size_t> IceAgent::find_pair(int socket, const SocketAddress& remote) const {
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].socket == socket && same_endpoint(pairs_[i].remote, remote)) return i;
    return std::nullopt;
}

std::size_t IceAgent::find_or_add_pair(int socket, const Candidate& remote, bool& added) {
    added = false;
    if (auto found = find_pair(socket, *remote.socket_address())) return *found;
    // A full table is signalled by returning the table's size, an index that names no pair.
    // Callers must compare the result with pairs_.size() before using it.
    if (pairs_.size() >= max_pairs) return pairs_.size();
    Pair pair{socket, remote};
    const LocalCandidate* local = best_local(socket);
    pair.foundation = (local ? local->candidate.foundation() : std::string("0")) + ":" + remote.foundation();
    // RFC 8445 6.1.2.6: a foundation's first pair waits, the rest stay frozen
    // until one of their foundation succeeds.
    bool foundation_active = false;
    for (const auto& p : pairs_)
        if (p.foundation == pair.foundation) foundation_active = true;
    // A pair of the same foundation in whatever state, even a finished one, makes the newcomer
    // frozen. It thaws when a check of that foundation succeeds, or when send_ordinary_check finds
    // nothing better to do.
    pair.state = foundation_active ? PairState::frozen : PairState::waiting;
    pairs_.push_back(std::move(pair));
    added = true;
    return pairs_.size() - 1;
}

bool IceAgent::add_remote_candidate(const Candidate& candidate, std::uint64_t now) {
    if (state_ == IceState::closed || state_ == IceState::failed) return false;
    // The remote address of a pair is dereferenced without a test throughout, so a candidate that
    // has none must be turned away before it becomes a pair.
    if (candidate.transportType() != Candidate::TransportType::Udp || !candidate.socket_address()) return false;
    // Counts distinct remote addresses, not pairs: a pair adds one only if no earlier pair has the
    // same address. One remote paired on two sockets gives two pairs but counts once.
    std::size_t remote_count = 0;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
        auto same = [&](const Pair& q) { return *q.remote.socket_address() == *pairs_[i].remote.socket_address(); };
        remote_count += std::none_of(pairs_.begin(), pairs_.begin() + static_cast<std::ptrdiff_t>(i), same);
    }
    if (remote_count >= max_remote_candidates) return false;
    bool any = false;
    for (int socket : sockets_) {
        const LocalCandidate* local = best_local(socket);
        // A socket is paired only with remotes of its own address family, so an IPv6 candidate
        // makes no pair on a socket whose best host address is IPv4.
        if (!local || local->candidate.socket_address()->family != candidate.socket_address()->family) continue;
        bool added = false;
        std::size_t index = find_or_add_pair(socket, candidate, added);
        if (index >= pairs_.size()) continue;
        any = true;
        if (!added && pairs_[index].remote.type() == Candidate::Type::PeerReflexive) {
            // The index, state and running checks of the pair stay as they are; the remote's type
            // and priority now come from the signalling, which can change the pair's rank.
            pairs_[index].remote = candidate;  // signalled after its checks taught us the address
        }
    }
    if (any && state_ == IceState::new_) emit_state(IceState::checking);
    // If the pacing slot is free the check goes now, without waiting for the next tick; otherwise
    // tick picks the pair up when the slot opens.
    if (any && next_ordinary_ <= now) send_ordinary_check(now);
    return any;
}

// Gathering transactions are skipped because their index means a server: server 0 would otherwise
// look like a check on pair 0. Consent checks are skipped because they are sent once and must not
// hold back an ordinary check.
bool IceAgent::has_pending_check(std::size_t pair) const {
    for (const auto& t : transactions_)
        if (!t.is_gathering && !t.consent && t.pair == pair) return true;
    return false;
}

// Builds and sends one check on a pair, at once and without looking at the pacing. Without the
// remote password no request can be signed, so the index is queued, at most once, until
// set_remote_credentials drains the queue.
void IceAgent::start_check(std::size_t index, std::uint64_t now, bool nominating, bool consent) {
    if (remote_pwd_.empty()) {
        if (std::find(triggered_.begin(), triggered_.end(), index) == triggered_.end()) triggered_.push_back(index);
        return;
    }
    Pair& pair = pairs_[index];
    // A succeeded pair keeps its state when it is checked again for nomination or consent, so it
    // stays usable while the answer is under way.
    if (!consent && pair.state != PairState::succeeded) pair.state = PairState::in_progress;
    StunMessage request;
    request.transaction_id = new_transaction_id();
    // The receiver's fragment comes first. With remote "abcd" and local "wxyz" the name is
    // "abcd:wxyz", and the peer looks for its own "abcd:" at the front, as handle_request does
    // here.
    request.username = remote_ufrag_ + ":" + config_.local_ufrag;
    // The priority sent is the one this address would have as a peer-reflexive candidate, since
    // the peer gives it to the candidate it creates if it does not know the address yet.
    request.priority = local_priority(pair.socket, type_preference_prflx);
    if (config_.role == IceRole::controlling) request.ice_controlling = config_.tie_breaker;
    else request.ice_controlled = config_.tie_breaker;
    request.use_candidate = nominating;
    Transaction t;
    t.id = request.transaction_id;
    t.pair = index;
    t.nominating = nominating;
    t.consent = consent;
    t.socket = pair.socket;
    t.to = *pair.remote.socket_address();
    // The request is serialised once, so resends carry the same transaction id and the role held
    // at this moment. A role change needs a new check, not a resend.
    t.datagram = serialize_stun(request, remote_pwd_, true);
    t.rto = check_rto_ms;
    // A consent check is not resent: its transaction ends after 500 ms, and the next one, 4 to 6 s
    // later, takes the place of a resend.
    t.max_sends = consent ? 1 : check_max_sends;
    transactions_.push_back(std::move(t));
    send_transaction(transactions_.back(), now);
}

// Also sets the deadline that tick acts on. With an RTO of 500 the waits are 500, 1000, 2000 ms
// and so on; after the last permitted send, next_send is the moment the transaction expires.
void IceAgent::send_transaction(Transaction& t, std::uint64_t now) {
    ++t.sends;
    // RFC 8489 6.2.1: the wait doubles after each send.
    t.next_send = now + (t.rto << (t.sends - 1));
    if (hooks_.send) hooks_.send(t.socket, t.to, t.datagram);
}

// Starts at most one check per pacing slot, chosen in this order: a queued triggered pair, the
// waiting pair of highest priority, then a frozen pair. Queued pairs that already have a check
// running are dropped. The slot is used up only if something was chosen, so a pair added later can
// go at once.
void IceAgent::send_ordinary_check(std::uint64_t now) {
    if (remote_pwd_.empty() || state_ == IceState::failed || state_ == IceState::closed) return;
    std::optional<std::size_t> chosen;
    while (!triggered_.empty() && !chosen) {
        std::size_t p = triggered_.front();
        triggered_.pop_front();
        if (!has_pending_check(p)) chosen = p;
    }
    auto best_in = [&](PairState wanted) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < pairs_.size(); ++i) {
            if (pairs_[i].state != wanted) continue;
            if (!best || priority_of(pairs_[i]) > priority_of(pairs_[*best])) best = i;
        }
        return best;
    };
    if (!chosen) chosen = best_in(PairState::waiting);
    if (!chosen) {
        // RFC 8445 6.1.4.2: with nothing waiting, a frozen pair whose
        // foundation has nothing waiting or in progress is unfrozen.
        for (std::size_t i = 0; i < pairs_.size() && !chosen; ++i) {
            if (pairs_[i].state != PairState::frozen) continue;
            bool busy = false;
            for (const auto& p : pairs_)
                if (p.foundation == pairs_[i].foundation &&
                    (p.state == PairState::waiting || p.state == PairState::in_progress))
                    busy = true;
            if (!busy) chosen = i;
        }
    }
    if (!chosen) return;
    next_ordinary_ = now + pacing_ms;
    start_check(*chosen, now, false);
}

// Computed on each call instead of being stored, because the controlling side's priority comes
// first in the formula: after a role switch the order of all pairs follows without an update.
std::uint64_t IceAgent::priority_of(const Pair& pair) const {
    const LocalCandidate* local = best_local(pair.socket);
    std::uint32_t l = local ? local->candidate.priority() : 0;
    std::uint32_t r = pair.remote.priority();
    return config_.role == IceRole::controlling ? pair_priority(l, r) : pair_priority(r, l);
}

void IceAgent::on_datagram(int socket, const SocketAddress& from, ByteView datagram, std::uint64_t now) {
    if (state_ == IceState::closed) return;
    if (!looks_like_stun(datagram)) {
        auto index = find_pair(socket, from);
        // Data passes only from an address that has proved knowledge of a password: valid means
        // our check was answered, request_received that the peer's request was verified. The
        // second lets early data in while our own check is still unanswered.
        if (index && (pairs_[*index].valid || pairs_[*index].request_received) && hooks_.data) hooks_.data(datagram);
        return;
    }
    auto message = parse_stun(datagram);
    if (!message || message->method != stun_binding) return;
    if (message->message_class == StunClass::request) handle_request(socket, from, datagram, *message, now);
    else if (message->message_class == StunClass::success || message->message_class == StunClass::error)
        handle_response(socket, from, datagram, *message, now);
    // Indications are keep-alives: nothing to do.
}

// Verifies a request, settles the roles, answers, and only then updates the pair. The order
// matters: nothing in the agent changes until the username and the integrity have been checked,
// and the nomination is judged with the role that the conflict rules leave.
void IceAgent::handle_request(int socket, const SocketAddress& from, ByteView raw, const StunMessage& m,
                              std::uint64_t now) {
    StunMessage answer;
    answer.transaction_id = m.transaction_id;
    // Errors are signed only after the credentials have been verified; before that, the sender has
    // not shown that it shares the password.
    auto reply_error = [&](std::uint16_t code, const char* reason, bool sign) {
        answer.message_class = StunClass::error;
        answer.error_code = code;
        answer.error_reason = reason;
        if (hooks_.send) hooks_.send(socket, from, serialize_stun(answer, sign ? config_.local_pwd : "", true));
    };
    // RFC 8445 7.3: short-term credentials, USERNAME "ours:theirs".
    if (!m.username || !m.integrity_offset || !m.has_fingerprint) return reply_error(stun_error_bad_request, "Bad Request", false);
    std::string_view username = *m.username;
    // The colon is part of the comparison, so the fragment "ab" does not accept a username that
    // starts with "abc:".
    if (!username.starts_with(config_.local_ufrag + ":") || !check_stun_integrity(raw, m, config_.local_pwd))
        return reply_error(stun_error_unauthorized, "Unauthorized", false);
    if (!m.unknown_required.empty()) return reply_error(stun_error_unknown_attribute, "Unknown Attribute", true);
    // Exactly one role attribute must be present; both or neither give equal has_value results and
    // are refused.
    if (!m.priority || (m.ice_controlling.has_value() == m.ice_controlled.has_value()))
        return reply_error(stun_error_bad_request, "Bad Request", true);

    // RFC 8445 7.3.1.1: role conflicts.
    if (config_.role == IceRole::controlling && m.ice_controlling) {
        // The larger tie-breaker ends up controlling. If both sides are controlling with 9 and 5,
        // the 9 answers with the conflict error and the 5 becomes controlled and goes on with the
        // request. If both are controlled, the 9 switches to controlling and the 5 answers with
        // the error.
        if (config_.tie_breaker >= *m.ice_controlling) return reply_error(stun_error_role_conflict, "Role Conflict", true);
        config_.role = IceRole::controlled;
    } else if (config_.role == IceRole::controlled && m.ice_controlled) {
        if (config_.tie_breaker >= *m.ice_controlled) config_.role = IceRole::controlling;
        else return reply_error(stun_error_role_conflict, "Role Conflict", true);
    }

    answer.message_class = StunClass::success;
    answer.xor_mapped_address = from;
    // The answer goes out before the pair is looked up, so the peer's check succeeds even when the
    // table has no room for a new pair.
    if (hooks_.send) hooks_.send(socket, from, serialize_stun(answer, config_.local_pwd, true));

    // RFC 8445 7.3.1.3: an unknown source is a peer-reflexive candidate.
    auto index = find_pair(socket, from);
    if (!index) {
        // The request's own PRIORITY value becomes the candidate's priority. The peer-reflexive
        // type lets add_remote_candidate recognise the pair and replace the remote if the address
        // is signalled later.
        Candidate prflx = Candidate::make_local(Candidate::Type::PeerReflexive, from, *m.priority,
                                                candidate_foundation(Candidate::Type::PeerReflexive, from, ""),
                                                std::nullopt, config_.mid);
        bool added = false;
        std::size_t i = find_or_add_pair(socket, prflx, added);
        if (i >= pairs_.size()) return;
        index = i;
        if (state_ == IceState::new_) emit_state(IceState::checking);
    }
    Pair& pair = pairs_[*index];
    pair.request_received = true;
    // Gives route() an address to send to while no pair is valid yet.
    latest_request_pair_ = *index;
    bool nominate = m.use_candidate && config_.role == IceRole::controlled;
    // Our own check on this pair has already succeeded, so none is triggered; the verified request
    // counts as fresh consent. A nomination takes effect at once, and moves the selection if
    // another pair was selected, while repeats for a nominated pair change nothing.
    if (pair.state == PairState::succeeded) {
        pair.last_consent = now;
        if (nominate && !pair.nominated) {
            pair.nominated = true;
            select(*index);
            next_consent_ = now + consent_interval_ms - consent_jitter_ms + random_below(2 * consent_jitter_ms);
        }
        return;
    }
    // The peer may nominate before our check has been answered. The wish is kept on the pair, and
    // handle_response selects it once the check succeeds.
    if (nominate) pair.nominate_on_success = true;
    // RFC 8445 7.3.1.4: a triggered check, sent at once rather than at the
    // next pacing slot: the other side is waiting for exactly this answer.
    if (!has_pending_check(*index)) start_check(*index, now, false);
}

// Matches a response to its transaction and moves the pair on. An answer from the wrong address
// or, for a check, with bad integrity is dropped without erasing the transaction, so the genuine
// answer can still arrive.
void IceAgent::handle_response(int socket, const SocketAddress& from, ByteView raw, const StunMessage& m,
                               std::uint64_t now) {
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
                           [&](const Transaction& t) { return t.id == m.transaction_id; });
    if (it == transactions_.end()) return;
    // RFC 8445 7.2.5.2.1: the answer must come from where the request went.
    if (it->socket != socket || it->to != from) return;
    // Copied because the erase below invalidates the iterator, while the transaction's fields are
    // needed to the end.
    Transaction t = *it;

    if (t.is_gathering) {
        transactions_.erase(it);
        StunServer& server = servers_[t.pair];
        // An error answer finishes the server as well; otherwise gathering would go on waiting for
        // it.
        server.done = true;
        auto mapped = m.xor_mapped_address ? m.xor_mapped_address : m.mapped_address;
        if (m.message_class == StunClass::success && mapped && best_local(socket)) {
            bool redundant = false;
            for (const auto& l : locals_)
                if (l.socket == socket && same_endpoint(l.candidate, *mapped)) redundant = true;
            // A mapped address equal to a known local one, as when there is no NAT in between,
            // adds no path and is not signalled.
            if (!redundant) {
                const LocalCandidate* base = best_local(socket);
                std::string server_text = server.address.ip_text() + " " + std::to_string(server.address.port);
                Candidate c = Candidate::make_local(
                    Candidate::Type::ServerReflexive, *mapped, local_priority(socket, type_preference_srflx),
                    candidate_foundation(Candidate::Type::ServerReflexive, *base->candidate.socket_address(), server_text),
                    *base->candidate.socket_address(), config_.mid);
                locals_.push_back({socket, c});
                if (hooks_.local_candidate) hooks_.local_candidate(c);
            }
        }
        check_gathering_done();
        return;
    }
    if (!check_stun_integrity(raw, m, remote_pwd_)) return;
    transactions_.erase(it);
    Pair& pair = pairs_[t.pair];
    if (m.message_class == StunClass::error) {
        if (m.error_code == stun_error_role_conflict) {
            // RFC 8445 7.2.5.1: take the other role and check again.
            config_.role = config_.role == IceRole::controlling ? IceRole::controlled : IceRole::controlling;
            if (!t.consent) start_check(t.pair, now, false);
        } else if (!t.consent && pair.state != PairState::succeeded) {
            pair.state = PairState::failed;
            check_failed();
        }
        return;
    }
    if (!m.xor_mapped_address) return;
    // Consent is refreshed before the return for consent checks, whose whole effect is this line;
    // state, validity and nomination are left to ordinary checks.
    pair.last_consent = now;
    if (t.consent) return;
    if (!pair.mapped_local) {
        const LocalCandidate* match = nullptr;
        for (const auto& l : locals_)
            if (l.socket == socket && same_endpoint(l.candidate, *m.xor_mapped_address)) match = &l;
        // RFC 8445 7.2.5.3.1: an unknown mapped address is a local
        // peer-reflexive candidate with the priority the request carried.
        pair.mapped_local =
            match ? match->candidate
                  : Candidate::make_local(Candidate::Type::PeerReflexive, *m.xor_mapped_address,
                                          local_priority(socket, type_preference_prflx),
                                          candidate_foundation(Candidate::Type::PeerReflexive, *m.xor_mapped_address, ""),
                                          std::nullopt, config_.mid);
    }
    pair.state = PairState::succeeded;
    // RFC 8445 7.2.5.3.3: pairs of the same foundation thaw.
    for (auto& p : pairs_)
        if (p.foundation == pair.foundation && p.state == PairState::frozen) p.state = PairState::waiting;
    bool was_valid = pair.valid;
    pair.valid = true;
    // The first case is the controlling side's own nomination being answered, the second a
    // nomination that the peer sent earlier. The role is tested again because it may have switched
    // since the wish was stored.
    if (t.nominating || (pair.nominate_on_success && config_.role == IceRole::controlled)) {
        pair.nominated = true;
        select(t.pair);
        next_consent_ = now + consent_interval_ms - consent_jitter_ms + random_below(2 * consent_jitter_ms);
        return;
    }
    if (!was_valid) on_pair_valid(t.pair, now);
}

void IceAgent::on_pair_valid(std::size_t index, std::uint64_t now) {
    // Only the early states move to connected, so a pair that becomes valid after completion does
    // not set the state back.
    if (state_ == IceState::new_ || state_ == IceState::checking) emit_state(IceState::connected);
    maybe_nominate(now);
}

void IceAgent::maybe_nominate(std::uint64_t now) {
    // One selection is made per nomination: nomination_started_ keeps pairs that become valid
    // later from starting a second one while the first is under way.
    if (config_.role != IceRole::controlling || nomination_started_ || selected_) return;
    // Regular nomination (RFC 8445 8.1.1) of the best valid pair, at once:
    // the checks of better pairs run in parallel and loopback answers come
    // within milliseconds.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].valid && (!best || priority_of(pairs_[i]) > priority_of(pairs_[*best]))) best = i;
    if (!best) return;
    nomination_started_ = true;
    start_check(*best, now, true);
}

void IceAgent::select(std::size_t index) {
    selected_ = index;
    emit_state(IceState::completed);
}

// Declares failure only when nothing can still succeed: both sides have finished gathering, each
// pair has failed and no check is queued. A single waiting, frozen or succeeded pair is enough to
// keep the agent going.
void IceAgent::check_failed() {
    if (selected_ || !remote_gathering_done_ || !gathering_reported_) return;
    for (const auto& p : pairs_)
        if (p.state != PairState::failed) return;
    if (!triggered_.empty()) return;
    emit_state(IceState::failed);
}

// Resends or expires transactions, starts what is due, and returns the time of the next work, at
// most 1000 ms ahead and never before now.
std::uint64_t IceAgent::tick(std::uint64_t now) {
    if (state_ == IceState::closed) return now + 1000;
    for (std::size_t k = 0; k < transactions_.size();) {
        Transaction& t = transactions_[k];
        if (t.next_send > now) {
            ++k;
            continue;
        }
        if (t.sends < t.max_sends) {
            send_transaction(t, now);
            ++k;
            continue;
        }
        // Timed out.
        Transaction gone = t;
        transactions_.erase(transactions_.begin() + static_cast<std::ptrdiff_t>(k));
        if (gone.is_gathering) {
            servers_[gone.pair].done = true;
            check_gathering_done();
        } else if (!gone.consent && pairs_[gone.pair].state != PairState::succeeded) {
            pairs_[gone.pair].state = PairState::failed;
            if (gone.nominating) nomination_started_ = false;
            check_failed();
        }
    }
    if (!selected_ && next_ordinary_ <= now) send_ordinary_check(now);
    if (config_.role == IceRole::controlling && !selected_ && !nomination_started_) maybe_nominate(now);

    if (selected_) {
        Pair& pair = pairs_[*selected_];
        // The first comparison protects the unsigned subtraction: with last_consent 1001 and now
        // 1000 the difference would wrap to a huge number and look like a timeout.
        if (now >= pair.last_consent && now - pair.last_consent >= consent_timeout_ms) {
            emit_state(IceState::disconnected);
        } else if (now >= next_consent_) {
            start_check(*selected_, now, false, true);
            next_consent_ = now + consent_interval_ms - consent_jitter_ms + random_below(2 * consent_jitter_ms);
        }
    }
    std::uint64_t next = now + 1000;
    for (const auto& t : transactions_) next = std::min(next, t.next_send);
    if (!selected_ && (!triggered_.empty() || std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
            return p.state == PairState::waiting || p.state == PairState::frozen;
        })))
        next = std::min(next, std::max(next_ordinary_, now));
    if (selected_) {
        next = std::min(next, next_consent_);
        // The moment consent runs out, not the next second after it.
        if (state_ != IceState::disconnected)
            next = std::min(next, pairs_[*selected_].last_consent + consent_timeout_ms);
    }
    return std::max(next, now);
}

// Prefers the selected pair, then the best valid one, then the pair of the latest verified
// request, so sending can begin before nomination ends. Empty means that no peer has been heard
// yet.
std::optional<IceRoute> IceAgent::route() const {
    if (selected_) return IceRoute{pairs_[*selected_].socket, *pairs_[*selected_].remote.socket_address()};
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].valid && (!best || priority_of(pairs_[i]) > priority_of(pairs_[*best]))) best = i;
    if (!best) best = latest_request_pair_;
    if (!best) return std::nullopt;
    return IceRoute{pairs_[*best].socket, *pairs_[*best].remote.socket_address()};
}

// Unlike route(), this does not fall back to a pair known only from a request: the local side of a
// pair is learned from the answer to our own check.
std::optional<std::pair<Candidate, Candidate>> IceAgent::selected_pair() const {
    std::optional<std::size_t> index = selected_;
    if (!index) {
        for (std::size_t i = 0; i < pairs_.size(); ++i)
            if (pairs_[i].valid && (!index || priority_of(pairs_[i]) > priority_of(pairs_[*index]))) index = i;
    }
    if (!index || !pairs_[*index].mapped_local) return std::nullopt;
    return std::make_pair(*pairs_[*index].mapped_local, pairs_[*index].remote);
}

void IceAgent::close() {
    // Dropping the transactions turns late answers into unknown ids, and tick and on_datagram
    // return early once closed. The pairs are kept, so route() and selected_pair() still answer
    // afterwards.
    transactions_.clear();
    triggered_.clear();
    emit_state(IceState::closed);
}

}  // namespace rtc::impl
