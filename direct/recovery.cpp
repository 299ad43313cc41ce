/*
 * Moves a session between the relay and a direct connection through numbered attempts. Each
 * attempt has its own backend, whose peer starts on a separate thread; once it is healthy, tick
 * sends "ready", and a "commit" message turns the route direct. A failure drops the backend,
 * returns to the relay and either ends the attempts or sets a deadline, after which the offerer's
 * ticks send "begin" until a "start" message brings the next attempt. A recursive lock runs
 * operations one at a time, a second mutex guards the fields, and starting, feeding or closing a
 * peer is deferred until the first lock is released.
 */
#include "direct/recovery.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "direct/peer_threads.h"
#include "direct/retry_protocol.h"
#include "direct/session_token.h"
#include "foundation/service_hosts.h"

namespace qor::direct::retry223 {
namespace {

constexpr std::uint32_t attempt_start_timeout_ms = 15000;
constexpr std::uint16_t ice_port_rule = 38444;
constexpr std::size_t max_queued_signals = 130;
constexpr std::uint64_t max_queued_signal_bytes = 262144;
constexpr std::uint64_t signal_overhead_bytes = 64;
constexpr std::uint64_t begin_interval_ms = 2000;
constexpr std::uint32_t last_attempt_number = std::numeric_limits<std::uint32_t>::max();

// Taken while any recovery's peer runs its start: two attempts that gather
// candidates and run DTLS at the same time slow each other past their
// time-outs.
std::atomic<std::uint32_t> process_start_flag{0};

std::uint64_t steady_now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Stops at the largest value instead of wrapping, since a wrapped deadline would lie in the past
// and let a retry go out at once. With b = 10 and a five below the maximum, a exceeds maximum -
// 10, so the maximum is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The size a waiting signal is charged against the queue's byte limit. The fixed part makes a
// signal with neither text cost something too: a candidate of 100 bytes counts as 164, an empty
// signal as 64.
std::uint64_t accounted_size(const Json& signal) {
    const std::string* sdp = signal.get("sdp").string_ptr();
    const std::string* candidate = signal.get("candidate").string_ptr();
    return (sdp ? sdp->size() : 0) + (candidate ? candidate->size() : 0) + signal_overhead_bytes;
}

// Passes each call on to a real Peer. Recovery works only through the AttemptPeer interface, so
// Environment::make_peer can supply another implementation.
class RealAttemptPeer final : public AttemptPeer {
public:
    explicit RealAttemptPeer(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
    bool start() override { return peer_->start(); }
    void close() override { peer_->close(); }
    void apply_signal(const Json& signal) override { peer_->apply_signal(signal); }
    bool healthy() const override { return peer_->healthy(); }
    Path path() const override { return peer_->path(); }
    std::shared_ptr<Peer> peer() const override { return peer_; }

private:
    std::shared_ptr<Peer> peer_;
};

}  // namespace

std::shared_ptr<AttemptPeer> make_attempt_peer(Peer::Config config, Peer::SignalOut signal_out,
                                               Peer::MessageIn message_in, Peer::PathChanged path_changed) {
    return std::make_shared<RealAttemptPeer>(std::make_shared<Peer>(
        std::move(config), std::move(signal_out), std::move(message_in), std::move(path_changed)));
}

// The state and logic behind Recovery, held by shared_ptr so that peer callbacks and start threads
// can keep weak references. They lock one for the length of a call and do nothing to the Impl once
// it is gone.
class Recovery::Impl : public std::enable_shared_from_this<Recovery::Impl> {
public:
    // One attempt's peer with its retired mark. The health checks call into the peer, so the code
    // here makes them without the state mutex and compares the state again afterwards where it
    // matters.
    struct Backend {
        std::atomic<bool> retired{false};
        std::shared_ptr<AttemptPeer> peer;
        bool healthy() const { return !retired.load() && peer && peer->healthy(); }
        bool direct_and_healthy() const { return healthy() && peer->path() == Path::direct; }
    };
    using BackendPtr = std::shared_ptr<Backend>;

    // Holds the operation lock; the outermost one runs what was deferred
    // once it let go.
    class Guard {
    public:
        explicit Guard(Impl& impl) : impl_(impl) {
            impl_.operation_lock_.lock();
            // The depth is changed only while the operation lock is held, so it counts the nested
            // guards of the one thread that owns the lock.
            ++impl_.nesting_depth_;
        }
        ~Guard() {
            if (--impl_.nesting_depth_ != 0) {
                impl_.operation_lock_.unlock();
                return;
            }
            // The list is taken out before the unlock because another thread may then enter and
            // defer work of its own. The callbacks run without the lock, so a peer call that waits
            // for one of its own callbacks does not block that callback here. The state may have
            // moved on by then, so start and signal callbacks check their attempt again.
            std::vector<std::function<void()>> deferred = std::move(impl_.deferred_);
            impl_.deferred_.clear();
            impl_.operation_lock_.unlock();
            for (auto& callback : deferred) callback();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Impl& impl_;
    };

    Impl(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed,
         Environment environment)
        : offerer_(config.offerer),
          session_token_(std::move(config.session_token)),
          ice_host_(std::move(config.ice_host)),
          ice_port_(config.ice_port),
          first_attempt_(std::move(config.first_attempt)),
          make_peer_(environment.make_peer ? std::move(environment.make_peer) : make_attempt_peer),
          now_ms_(environment.now_ms ? std::move(environment.now_ms) : steady_now_ms),
          signal_out_(std::move(signal_out)),
          message_in_(std::move(message_in)),
          path_changed_(std::move(path_changed)) {}

    bool begin() {
        Guard guard(*this);
        {
            std::lock_guard lock(state_mutex_);
            // A repeated begin starts nothing new; it reports true until close.
            if (started_) return !closed_;
            // The attempt and token must be valid, and the ICE server must be exactly the built-in
            // host on port 38444. A refusal leaves the state untouched, so path() stays closed and
            // the other operations keep ignoring their input.
            if (closed_ || !first_attempt_.valid() || !is_session_token(session_token_) ||
                ice_host_ != qor::built_in_server_host || ice_port_ != ice_port_rule) {
                return false;
            }
            started_ = true;
            path_ = Path::relay;
            path_epoch_ = 1;
            sequence_ = 1;
            current_attempt_ = first_attempt_;
        }
        // The owner hears of the relay route before any peer exists. Its callback may close the
        // recovery, which install_locked checks for before it makes a peer.
        notify_path(Path::relay, "direct_recovery_negotiating");
        install_locked();
        return true;
    }

    void handle_message(const Json& message) {
        Guard guard(*this);
        if (!running()) return;
        if (is_path_relay_report(message)) {
            // This report ends the attempts for good, and nothing is sent back because the other
            // side is the one that reported it.
            apply_fallback("direct_legacy_relay", true, false);
            return;
        }
        if (message.get("kind").string_or("") == "p2p.signal") {
            handle_remote_signal(message);
            return;
        }
        RetrySignal retry;
        if (!parse_retry_signal(message, retry)) return;
        if (retry.action == "start") {
            handle_start(retry.attempt);
        } else if (retry.action == "relay" || retry.action == "disable" || retry.action == "commit") {
            handle_attempt_action(retry);
        }
        // "begin" and "ready" are the host's own words.
    }

    void tick() {
        Guard guard(*this);
        BackendPtr backend;
        std::uint64_t sequence = 0;
        Attempt attempt;
        Path path = Path::closed;
        {
            std::lock_guard lock(state_mutex_);
            if (!started_ || closed_ || disabled_) return;
            backend = current_backend_;
            sequence = sequence_;
            attempt = current_attempt_;
            path = path_;
        }
        // Judged outside the state mutex from the snapshot above. The block below therefore
        // compares sequence, attempt and backend again before it marks anything as sent.
        const bool healthy = backend && backend->direct_and_healthy();
        // Only a committed route is given up here for lack of health. An attempt still connecting
        // is unhealthy too, but its end comes from its start result or its own path report.
        if (path == Path::direct && !healthy) {
            apply_fallback("direct_health_timeout", false, true);
            return;
        }
        const std::uint64_t now = now_ms_();
        bool ready_due = false;
        bool begin_due = false;
        {
            std::lock_guard lock(state_mutex_);
            if (!closed_ && !disabled_ && sequence_ == sequence && current_attempt_.matches(attempt)) {
                if (backend && backend == current_backend_ && healthy && !ready_sent_) {
                    ready_due = true;
                    // Marked before the send, so each attempt says "ready" at most once; "commit"
                    // is refused until this is set.
                    ready_sent_ = true;
                }
                // The first "begin" goes out on the first tick at or after the deadline, then at
                // most once per interval. With a deadline of 50000 and ticks each second, it is
                // sent at 50000, 52000 and 54000. The message carries the failed attempt, which
                // stays current until a "start" replaces it.
                if (offerer_ && retry_pending_ && now >= retry_deadline_ &&
                    (!begin_sent_ || now - last_begin_ >= begin_interval_ms)) {
                    begin_due = true;
                    begin_sent_ = true;
                    last_begin_ = now;
                }
            }
        }
        if (ready_due && !send_retry(make_retry_message("ready", attempt))) {
            // notify is false because sending has just failed, so a notice would have to take the
            // same way out.
            apply_fallback("signaling_unavailable", false, false);
            return;
        }
        if (begin_due) (void)send_retry(make_retry_message("begin", attempt));
        // Asks again for a start that found the process-wide flag taken; without this, nothing
        // might wake it when another recovery's start ends.
        request_start_locked();
    }

    void fall_back(std::string_view reason) {
        Guard guard(*this);
        // The reason decides whether later attempts remain possible: one that recoverable_reason
        // rejects disables them for good.
        apply_fallback(reason, !recoverable_reason(reason), true);
    }

    void close() {
        Guard guard(*this);
        BackendPtr current;
        BackendPtr active;
        SignalOut signal_out;
        MessageIn message_in;
        PathChanged path_changed;
        {
            std::lock_guard lock(state_mutex_);
            if (closed_) return;
            closed_ = true;
            disabled_ = true;
            path_ = Path::closed;
            // Makes callbacks that still carry the old sequence fail their checks, including the
            // result of a start still running.
            ++sequence_;
            retry_pending_ = start_requested_ = ready_sent_ = false;
            current = std::move(current_backend_);
            active = std::move(active_backend_);
            drop_queued_signals();
            // Destroyed outside the lock: they hold the owner's state.
            signal_out = std::move(signal_out_);
            message_in = std::move(message_in_);
            path_changed = std::move(path_changed_);
            signal_out_ = {};
            message_in_ = {};
            path_changed_ = {};
        }
        retire_locked(current, active);
    }

    std::shared_ptr<AttemptPeer> connected_attempt() const {
        BackendPtr backend;
        std::uint64_t sequence = 0;
        std::uint64_t epoch = 0;
        Attempt attempt;
        {
            std::lock_guard lock(state_mutex_);
            // carries_traffic also ensures that active_backend_ is set, so the copy below can be
            // dereferenced after the mutex is released.
            if (!carries_traffic()) return {};
            backend = active_backend_;
            sequence = sequence_;
            epoch = path_epoch_;
            attempt = current_attempt_;
        }
        if (!backend->direct_and_healthy()) return {};
        // The health check ran unlocked, so the peer is handed out only if route, attempt and
        // backend are still those of the snapshot. The epoch also reveals a route that left direct
        // and came back in between.
        std::lock_guard lock(state_mutex_);
        if (!carries_traffic() || sequence_ != sequence || path_epoch_ != epoch || active_backend_ != backend ||
            !current_attempt_.matches(attempt)) {
            return {};
        }
        return backend->peer;
    }

    Path path() const {
        std::lock_guard lock(state_mutex_);
        return path_;
    }
    std::uint64_t path_epoch() const {
        std::lock_guard lock(state_mutex_);
        return path_epoch_;
    }

    // The peer's callbacks, through weak references to the Impl and the
    // backend, and the attempt they were made for.
    void on_backend_signal(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt,
                           const Json& signal) {
        // Checked once without the operation lock, so a late signal of an old attempt need not
        // wait for it, and again with it, because the attempt may have been replaced during the
        // wait.
        if (!attempt_current(sequence, attempt, backend)) return;
        Guard guard(*this);
        if (!attempt_current(sequence, attempt, backend)) return;
        const Json tagged = tag_signal(signal, attempt);
        if (tagged.is_null()) {
            // A signal that cannot be tagged with its attempt disables further attempts rather
            // than scheduling another one.
            apply_fallback("direct_signal_rejected", true, true);
            return;
        }
        if (!send_retry(tagged)) apply_fallback("signaling_unavailable", false, false);
    }

    void on_backend_message(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt,
                            const std::string& channel, const std::string& text) {
        // A limit of 0 means the channel is not accepted. Empty and oversized texts are dropped as
        // well, without failing the attempt.
        const std::size_t limit = channel_message_limit(channel);
        if (limit == 0 || text.empty() || text.size() > limit) return;
        // The host sends the screen; it never takes one.
        if (offerer_ && channel == "screen") return;
        if (!attempt_current(sequence, attempt, backend)) return;
        // Held through the delivery below, so messages reach the owner one at a time and no other
        // thread can change the route meanwhile. The state mutex is not held then, so the owner
        // may call back in.
        Guard guard(*this);
        if (!backend->direct_and_healthy()) return;
        std::uint64_t epoch = 0;
        MessageIn message_in;
        {
            std::lock_guard lock(state_mutex_);
            if (!delivers(sequence, attempt, backend)) return;
            epoch = path_epoch_;
            message_in = message_in_;
        }
        {
            std::lock_guard lock(state_mutex_);
            if (!delivers(sequence, attempt, backend) || path_epoch_ != epoch) return;
        }
        if (!message_in) return;
        try {
            message_in(channel, text);
        } catch (...) {
            // An exception from the owner means it could not take the message. The attempt falls
            // back to the relay but may be retried, and the other side is told.
            apply_fallback("direct_application_backpressure", false, true);
        }
    }

    void on_backend_path(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt, Path path,
                         const std::string& reason) {
        // The route turns direct only by the operator's "commit".
        if (path == Path::relay || path == Path::closed) on_backend_failure(backend, sequence, attempt, reason);
    }

    void on_backend_failure(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt,
                            std::string_view reason) {
        if (!attempt_current(sequence, attempt, backend)) return;
        Guard guard(*this);
        if (!attempt_current(sequence, attempt, backend)) return;
        apply_fallback(reason, !recoverable_reason(reason), true);
    }

    // Runs on the start thread, or directly from start_backend when no thread could be made. It
    // settles the attempt the start belonged to, then asks for a start that may have been waiting.
    void on_start_result(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt, bool started) {
        Guard guard(*this);
        bool current = false;
        std::vector<Json> queued;
        {
            std::lock_guard lock(state_mutex_);
            // Cleared even for an outdated attempt, or no later one could start. For example,
            // attempt 1 starts at sequence 1, a failure makes it 2 and a "start" message makes it
            // 3; attempt 2 then waits until the result for sequence 1 arrives here.
            if (start_running_ && start_sequence_ == sequence) start_running_ = false;
            current = !closed_ && !disabled_ && sequence_ == sequence && current_attempt_.matches(attempt) &&
                      current_backend_ == backend;
            if (current && started) {
                // From now on remote signals skip the queue. Those held back until the peer had
                // started are handed over below in the order they arrived.
                signals_direct_ = true;
                queued = std::move(queued_signals_);
                drop_queued_signals();
            }
        }
        if (!current) {
            retire_locked(backend, nullptr);
        } else if (started) {
            for (const Json& signal : queued) queue_signal_locked(backend, sequence, attempt, signal);
        } else {
            apply_fallback("direct_start_failed", false, true);
        }
        request_start_locked();
    }

    static void retire_backend(const BackendPtr& backend) {
        // The exchange lets only the first caller close the peer, as a deferred retirement and a
        // finished start thread can both get here. Setting the mark first makes healthy() false
        // before close() returns.
        if (!backend->retired.exchange(true) && backend->peer) backend->peer->close();
    }

private:
    // Under the state mutex.
    bool running() const {
        // Takes the state mutex itself, so it must not be called with that mutex held, unlike the
        // four helpers that follow.
        std::lock_guard lock(state_mutex_);
        return started_ && !closed_ && !disabled_;
    }
    bool carries_traffic() const {
        return !closed_ && !disabled_ && path_ == Path::direct && active_backend_ &&
               active_backend_ == current_backend_;
    }
    bool delivers(std::uint64_t sequence, const Attempt& attempt, const BackendPtr& backend) const {
        return !closed_ && !disabled_ && sequence_ == sequence && current_attempt_.matches(attempt) &&
               current_backend_ == backend && active_backend_ == backend && path_ == Path::direct;
    }
    void drop_queued_signals() {
        queued_signals_.clear();
        queued_signal_bytes_ = 0;
    }
    void raise_path(Path path) {
        path_ = path;
        // The epoch rises with each switch between relay and direct, so two equal values of path()
        // can still be told apart.
        ++path_epoch_;
    }

    bool attempt_current(std::uint64_t sequence, const Attempt& attempt, const BackendPtr& backend) const {
        std::lock_guard lock(state_mutex_);
        return started_ && !closed_ && !disabled_ && sequence_ == sequence && current_attempt_.matches(attempt) &&
               backend && current_backend_ == backend;
    }

    void handle_remote_signal(const Json& message) {
        Attempt attempt;
        Json signal;
        if (!split_retry_signal(message, attempt, signal)) return;
        BackendPtr backend;
        std::uint64_t sequence = 0;
        bool overflow = false;
        {
            std::lock_guard lock(state_mutex_);
            if (closed_ || disabled_ || !current_attempt_.matches(attempt) || !current_backend_) return;
            // Until start() has succeeded, signals wait in the queue; after that they go to the
            // peer as deferred work.
            if (signals_direct_) {
                backend = current_backend_;
                sequence = sequence_;
            } else {
                const std::uint64_t size = accounted_size(signal);
                // queued_signal_bytes_ never exceeds the limit, so the subtraction cannot wrap.
                // With 262000 bytes queued, 144 are left: a candidate of 80 bytes with its 64 of
                // overhead still fits, one of 81 overflows and ends the attempts.
                if (queued_signals_.size() < max_queued_signals &&
                    size <= max_queued_signal_bytes - queued_signal_bytes_) {
                    queued_signals_.push_back(std::move(signal));
                    queued_signal_bytes_ += size;
                } else {
                    overflow = true;
                }
            }
        }
        if (overflow) {
            apply_fallback("direct_candidate_limit", true, true);
        } else if (backend) {
            queue_signal_locked(backend, sequence, attempt, signal);
        }
    }

    void handle_start(const Attempt& next) {
        BackendPtr current;
        BackendPtr active;
        bool path_moved = false;
        {
            std::lock_guard lock(state_mutex_);
            // Only the direct successor with a new nonce is accepted: while attempt 3 is current,
            // 4 is taken and a repeated 3 or an early 5 is ignored. The first test keeps number +
            // 1 from wrapping to 0. The current attempt need not have failed; it is replaced even
            // when it carries traffic.
            if (closed_ || disabled_ || current_attempt_.number >= last_attempt_number ||
                next.number != current_attempt_.number + 1 || next.nonce == current_attempt_.nonce) {
                return;
            }
            current = std::move(current_backend_);
            active = std::move(active_backend_);
            current_attempt_ = next;
            ++sequence_;
            // These flags belong to one attempt. Clearing retry_pending_ also stops the "begin"
            // messages, since the new attempt has arrived.
            signals_direct_ = start_requested_ = ready_sent_ = retry_pending_ = begin_sent_ = false;
            relay_sent_ = disable_sent_ = false;
            drop_queued_signals();
            if (path_ == Path::direct) {
                raise_path(Path::relay);
                path_moved = true;
            }
        }
        retire_locked(current, active);
        if (path_moved) notify_path(Path::relay, "direct_recovery_negotiating");
        install_locked();
    }

    void handle_attempt_action(const RetrySignal& retry) {
        BackendPtr current;
        BackendPtr active;
        std::uint64_t sequence = 0;
        Path path = Path::closed;
        {
            std::lock_guard lock(state_mutex_);
            // An action for any other attempt is stale and ignored, so a late "relay" cannot bring
            // down its successor.
            if (!current_attempt_.matches(retry.attempt)) return;
            current = current_backend_;
            active = active_backend_;
            sequence = sequence_;
            path = path_;
        }
        if (retry.action == "relay") {
            // The other side already knows, so nothing is sent back. The fallback still marks the
            // notice as sent, which keeps a later failure of this attempt quiet too.
            apply_fallback("direct_server_relay", false, false);
            return;
        }
        if (retry.action == "disable") {
            apply_fallback("direct_server_disabled", true, false);
            return;
        }
        // Nothing to commit without a backend, and a repeated "commit" for a route already direct
        // changes nothing.
        if (!current || (current == active && path == Path::direct)) return;
        if (!current->direct_and_healthy()) {
            apply_fallback("direct_health_timeout", false, true);
            return;
        }
        bool path_moved = false;
        {
            std::lock_guard lock(state_mutex_);
            // The health check ran without the state mutex, so the attempt is compared again.
            // ready_sent_ is required because a "commit" may only follow this side's own "ready".
            if (closed_ || disabled_ || sequence_ != sequence || current_backend_ != current ||
                !current_attempt_.matches(retry.attempt) || !ready_sent_) {
                return;
            }
            active_backend_ = current;
            retry_pending_ = false;
            if (path_ != Path::direct) {
                raise_path(Path::direct);
                path_moved = true;
            }
        }
        if (path_moved) notify_path(Path::direct, "direct_connected");
    }

    // With the operation lock held.
    void apply_fallback(std::string_view reason, bool disable, bool notify) {
        const std::uint64_t now = now_ms_();
        Attempt failed;
        BackendPtr current;
        BackendPtr active;
        bool path_moved = false;
        const char* notice = nullptr;
        {
            std::lock_guard lock(state_mutex_);
            if (!started_ || closed_ || disabled_) return;
            // After the highest attempt number no successor can exist, so this failure disables as
            // well.
            const bool disables = disable || current_attempt_.number == last_attempt_number;
            failed = current_attempt_;
            current = std::move(current_backend_);
            active = std::move(active_backend_);
            // current_attempt_ stays the failed one for the retry messages, so the raised sequence
            // is what marks its pending callbacks as old.
            ++sequence_;
            signals_direct_ = start_requested_ = ready_sent_ = false;
            drop_queued_signals();
            if (path_ == Path::direct) {
                raise_path(Path::relay);
                path_moved = true;
            }
            if (disables) {
                disabled_ = true;
                retry_pending_ = false;
                if (notify && !disable_sent_) notice = "disable";
                disable_sent_ = true;
            } else {
                // A further failure while a retry is pending keeps the first deadline, so repeated
                // reports cannot push the retry back forever.
                if (!retry_pending_) {
                    retry_deadline_ = saturating_add(now, retry_backoff_ms(failed.number));
                    begin_sent_ = false;
                }
                retry_pending_ = true;
                if (notify && !relay_sent_) notice = "relay";
                relay_sent_ = true;
            }
        }
        retire_locked(current, active);
        if (path_moved) notify_path(Path::relay, std::string(reason));
        // The result is ignored: the fallback is already complete, and reacting to a failed send
        // would only lead back here.
        if (notice) (void)send_retry(make_retry_message(notice, failed));
    }

    void install_locked() {
        std::uint64_t sequence = 0;
        Attempt attempt;
        {
            std::lock_guard lock(state_mutex_);
            if (closed_ || disabled_ || current_backend_) return;
            sequence = sequence_;
            attempt = current_attempt_;
        }
        // The backend becomes current only after its peer exists. Callbacks that arrive during
        // construction are dropped, because attempt_current does not yet know this backend.
        auto backend = std::make_shared<Backend>();
        Peer::Config config;
        config.offerer = offerer_;
        config.session_token = session_token_;
        config.ice_host = ice_host_;
        config.ice_port = ice_port_;
        config.start_timeout_ms = attempt_start_timeout_ms;
        // Weak, since the backend owns the peer and the peer holds these callbacks: strong
        // references would form a cycle that kept them all alive.
        const std::weak_ptr<Impl> self = weak_from_this();
        const std::weak_ptr<Backend> weak_backend = backend;
        try {
            backend->peer = make_peer_(
                std::move(config),
                [self, weak_backend, sequence, attempt](const Json& signal) {
                    const auto impl = self.lock();
                    const auto b = weak_backend.lock();
                    if (impl && b) impl->on_backend_signal(b, sequence, attempt, signal);
                },
                [self, weak_backend, sequence, attempt](const std::string& channel, const std::string& text) {
                    const auto impl = self.lock();
                    const auto b = weak_backend.lock();
                    if (impl && b) impl->on_backend_message(b, sequence, attempt, channel, text);
                },
                [self, weak_backend, sequence, attempt](Path path, const std::string& reason) {
                    const auto impl = self.lock();
                    const auto b = weak_backend.lock();
                    if (impl && b) impl->on_backend_path(b, sequence, attempt, path, reason);
                });
        } catch (...) {
            backend->peer.reset();
        }
        if (!backend->peer) {
            // A factory that throws or returns null counts as a failed attempt, so the usual
            // backoff and retry apply.
            apply_fallback("direct_controller_start_failed", false, true);
            return;
        }
        bool installed = false;
        {
            std::lock_guard lock(state_mutex_);
            if (!closed_ && !disabled_ && sequence_ == sequence && current_attempt_.matches(attempt)) {
                current_backend_ = backend;
                signals_direct_ = false;
                start_requested_ = true;
                installed = true;
            }
        }
        // The factory ran without the state mutex, and the attempt may have ended meanwhile. The
        // new peer was never current, so no one else would close it.
        if (!installed) {
            retire_locked(backend, nullptr);
            return;
        }
        request_start_locked();
    }

    void request_start_locked() {
        BackendPtr backend;
        std::uint64_t sequence = 0;
        Attempt attempt;
        {
            std::lock_guard lock(state_mutex_);
            // start_requested_ stays set when a start is already running; on_start_result asks
            // again once that one ends.
            if (closed_ || disabled_ || !start_requested_ || !current_backend_ || start_running_) return;
            backend = current_backend_;
            sequence = sequence_;
            attempt = current_attempt_;
        }
        const std::weak_ptr<Impl> self = weak_from_this();
        deferred_.push_back([self, backend, sequence, attempt] {
            if (const auto impl = self.lock()) impl->start_backend(backend, sequence, attempt);
        });
    }

    void start_backend(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt) {
        Guard guard(*this);
        {
            std::lock_guard lock(state_mutex_);
            if (closed_ || disabled_ || sequence_ != sequence || !current_attempt_.matches(attempt) ||
                current_backend_ != backend || !start_requested_ || start_running_) {
                return;
            }
            // Another start of this process runs: the next tick or start
            // result asks again.
            if (process_start_flag.exchange(1) != 0) return;
            start_requested_ = false;
            start_running_ = true;
            start_sequence_ = sequence;
        }
        const std::weak_ptr<Impl> self = weak_from_this();
        // The thread holds the backend strongly, so the peer lives until start() returns, but the
        // Impl only weakly, so a slow start does not keep a dropped recovery alive.
        const bool thread_started = start_peer_thread([self, backend, sequence, attempt] {
            bool started = false;
            if (!backend->retired.load() && backend->peer) {
                try {
                    started = backend->peer->start();
                } catch (...) {
                    started = false;
                }
            }
            // Released before the result is reported, because on_start_result may lead straight to
            // the next start, which needs the flag.
            process_start_flag.store(0);
            if (const auto impl = self.lock()) {
                impl->on_start_result(backend, sequence, attempt, started);
            } else {
                // With the Impl gone, no one is left to judge the result, so the peer is closed
                // here whether it started or not.
                retire_backend(backend);
            }
        });
        if (!thread_started) {
            // No thread will run to release the flag, so it is released here and the failure is
            // reported as an ordinary start result.
            process_start_flag.store(0);
            on_start_result(backend, sequence, attempt, false);
        }
    }

    void queue_signal_locked(const BackendPtr& backend, std::uint64_t sequence, const Attempt& attempt,
                             const Json& signal) {
        const std::weak_ptr<Impl> self = weak_from_this();
        deferred_.push_back([self, backend, sequence, attempt, signal] {
            const auto impl = self.lock();
            // Checked when the signal is applied, not only when it is deferred: the attempt may
            // have been retired after the operation lock was released.
            if (!impl || !impl->attempt_current(sequence, attempt, backend) || backend->retired.load() ||
                !backend->peer) {
                return;
            }
            try {
                backend->peer->apply_signal(signal);
            } catch (...) {
                impl->on_backend_failure(backend, sequence, attempt, "direct_signal_failed");
            }
        });
    }

    void retire_locked(const BackendPtr& a, const BackendPtr& b) {
        if (a) deferred_.push_back([a] { retire_backend(a); });
        // After a commit both arguments name the same backend, so it is deferred only once; null
        // arguments are skipped.
        if (b && b != a) deferred_.push_back([b] { retire_backend(b); });
    }

    void notify_path(Path path, const std::string& reason) {
        PathChanged callback;
        {
            std::lock_guard lock(state_mutex_);
            // Drops a report the route has already moved past. The callback is copied so that it
            // runs without the state mutex and survives a close() made from within it.
            if (closed_ || path_ != path) return;
            callback = path_changed_;
        }
        if (!callback) return;
        try {
            callback(path, reason);
        } catch (...) {
            // A route report the owner could not take changes nothing here.
        }
    }

    bool send_retry(const Json& message) {
        SignalOut callback;
        {
            std::lock_guard lock(state_mutex_);
            // A null message, as from a failed tagging or building step, counts as a failed send,
            // just like a missing or throwing callback.
            if (closed_ || !started_ || message.is_null()) return false;
            callback = signal_out_;
        }
        if (!callback) return false;
        try {
            callback(message);
            return true;
        } catch (...) {
            return false;
        }
    }

    const bool offerer_;
    const std::string session_token_;
    const std::string ice_host_;
    const std::uint16_t ice_port_;
    const Attempt first_attempt_;
    const AttemptPeerFactory make_peer_;
    const std::function<std::uint64_t()> now_ms_;

    mutable std::mutex state_mutex_;
    // Recursive because an owner's callback may call back into the recovery on the same thread. It
    // is taken before the state mutex, never while that is held.
    std::recursive_mutex operation_lock_;
    SignalOut signal_out_;
    MessageIn message_in_;
    PathChanged path_changed_;
    std::uint32_t nesting_depth_ = 0;
    std::vector<std::function<void()>> deferred_;

    bool started_ = false;
    bool closed_ = false;
    bool disabled_ = false;
    Path path_ = Path::closed;
    std::uint64_t path_epoch_ = 0;
    // Rises whenever an attempt is replaced, fails or is closed. Work that was started earlier
    // carries the old value and is recognised by it.
    std::uint64_t sequence_ = 0;
    Attempt current_attempt_;
    BackendPtr current_backend_;
    // Null until "commit", then the same backend as current_backend_; both are cleared together.
    BackendPtr active_backend_;
    bool signals_direct_ = false;
    bool start_requested_ = false;
    bool ready_sent_ = false;
    bool start_running_ = false;
    std::uint64_t start_sequence_ = 0;
    bool retry_pending_ = false;
    bool begin_sent_ = false;
    // These two are also set when the other side ended the attempt, so they mean that no notice is
    // needed any more.
    bool relay_sent_ = false;
    bool disable_sent_ = false;
    std::uint64_t retry_deadline_ = 0;
    std::uint64_t last_begin_ = 0;
    std::vector<Json> queued_signals_;
    std::uint64_t queued_signal_bytes_ = 0;
};

Recovery::Recovery(Config config, SignalOut signal_out, MessageIn message_in, PathChanged path_changed,
                   Environment environment)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(signal_out), std::move(message_in),
                                   std::move(path_changed), std::move(environment))) {}

Recovery::~Recovery() {
    // Closing here matters because a start thread or callback may hold the Impl a little longer;
    // once closed, it no longer calls the owner.
    if (impl_) impl_->close();
}

bool Recovery::begin() { return impl_->begin(); }
void Recovery::handle_message(const Json& message) { impl_->handle_message(message); }
void Recovery::tick() { impl_->tick(); }
void Recovery::fall_back(std::string_view reason) { impl_->fall_back(reason); }
void Recovery::close() { impl_->close(); }

std::shared_ptr<AttemptPeer> Recovery::connected_attempt() const { return impl_->connected_attempt(); }
std::shared_ptr<Peer> Recovery::connected_peer() const {
    const std::shared_ptr<AttemptPeer> attempt = connected_attempt();
    return attempt ? attempt->peer() : nullptr;
}
Path Recovery::path() const { return impl_ ? impl_->path() : Path::closed; }
std::uint64_t Recovery::path_epoch() const { return impl_ ? impl_->path_epoch() : 0; }

}  // namespace qor::direct::retry223
