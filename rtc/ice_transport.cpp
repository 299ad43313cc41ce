/*
 * Runs an ICE agent on real sockets: one I/O thread drives the agent, reads the sockets, keeps
 * time and makes the callbacks. Other threads hand the agent work through a task queue, while the
 * route, state and selected pair are copied out under a mutex so that they can be read, and
 * datagrams sent, from outside. The public class is a thin shell over a shared core that the I/O
 * thread also holds, which lets a callback stop the transport. Sockets open in the constructor,
 * start launches the thread, and stop ends it for good.
 */
#include "rtc/ice_transport.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/detached_thread.h"
#include "rtc/udp_socket.h"

namespace rtc::impl {
namespace {

constexpr std::size_t max_datagram = 65536;       // the largest UDP payload
constexpr std::size_t max_early_datagrams = 32;   // data before the layer above listens: a DTLS flight or two
constexpr std::uint64_t max_wait_ms = 1000;       // the loop wakes at least this often
constexpr std::size_t ufrag_chars = 8;            // RFC 8445 5.3: at least 24 bits of randomness
constexpr std::size_t pwd_chars = 24;             // RFC 8445 5.3: at least 128 bits (24 x 6 bits)

std::string random_ice_chars(std::size_t count) {
    // RFC 8839 5.4 ice-char: exactly 64 symbols, so 6 random bits each.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes(count);
    if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("RAND_bytes");
    std::string out;
    // 256 is a multiple of 64, so masking favours no symbol: each one stands for four byte values.
    // Byte 200, for example, gives index 8, the letter I.
    for (unsigned char b : bytes) out.push_back(alphabet[b & 63]);
    return out;
}

std::uint64_t random_u64() {
    std::uint64_t v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) throw std::runtime_error("RAND_bytes");
    return v;
}

}  // namespace

// Milliseconds on the steady clock, which wall-clock changes do not move. Agent timers, delayed
// sends and the upper deadline are all compared with it, so a deadline from any other clock would
// be meaningless here.
std::uint64_t IceTransport::now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Held by shared_ptr because the I/O thread and the public object each keep it alive; start needs
// that for shared_from_this.
class IceTransport::Core : public std::enable_shared_from_this<IceTransport::Core> {
public:
    explicit Core(Config config);
    void start(Callbacks callbacks);
    void loop();
    void raw_send(int socket, const SocketAddress& to, const Bytes& datagram);
    bool send(ByteView datagram);
    void post(std::function<void()> task);
    void stop();

    Config config_;
    std::string ufrag_ = random_ice_chars(ufrag_chars);
    std::string pwd_ = random_ice_chars(pwd_chars);
    // The index in this vector is the socket number used by the agent, routes and delayed sends.
    // The vector is fixed once the constructor returns, so any thread may read it without the
    // lock.
    std::vector<std::unique_ptr<UdpSocket>> sockets_;
    std::vector<std::vector<SocketAddress>> host_addresses_;  // per socket
    SocketWaiter waiter_;
    std::unique_ptr<IceAgent> agent_;  // I/O thread only
    // UINT64_MAX means that no deadline is set.
    std::uint64_t upper_deadline_ = UINT64_MAX;  // I/O thread only
    std::deque<Bytes> early_data_;  // I/O thread only

    mutable std::mutex mutex_;  // guards everything below
    Callbacks callbacks_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::optional<IceRoute> route_;
    IceState state_ = IceState::new_;
    std::optional<std::pair<Candidate, Candidate>> selected_;
    struct Delayed {
        std::uint64_t due;
        int socket;
        SocketAddress to;
        Bytes datagram;
    };
    // Datagrams the filter held back, in no order of due time; the loop scans them all on each
    // pass.
    std::vector<Delayed> delayed_;
    std::thread thread_;
    // Kept apart from thread_, which stop moves away, so that on_io_thread still works afterwards.
    std::thread::id thread_id_;
};

IceTransport::Core::Core(Config config) : config_(std::move(config)) {
    // Opens one socket and gives its host addresses the port it really got. Both vectors grow only
    // after the socket has opened, so a family that fails leaves no gap and their indexes stay in
    // step: with IPv4 unavailable, the IPv6 socket becomes number 0.
    auto open = [&](AddressFamily family, const std::optional<SocketAddress>& bind, std::vector<SocketAddress> hosts) {
        try {
            auto socket = std::make_unique<UdpSocket>(family, bind);
            for (auto& h : hosts) h.port = socket->local_address().port;
            sockets_.push_back(std::move(socket));
            host_addresses_.push_back(std::move(hosts));
        } catch (const std::runtime_error&) {
            // That family is not available here; the other one may be.
        }
    };
    if (config_.bind_address) {
        open(config_.bind_address->family, config_.bind_address, {*config_.bind_address});
    } else {
        std::vector<SocketAddress> v4, v6;
        for (const auto& a : local_interface_addresses()) (a.family == AddressFamily::ipv4 ? v4 : v6).push_back(a);
        if (!v4.empty()) open(AddressFamily::ipv4, std::nullopt, v4);
        if (!v6.empty()) open(AddressFamily::ipv6, std::nullopt, v6);
    }
    if (sockets_.empty()) throw std::runtime_error("no UDP socket could be opened");
}

// Runs on the I/O thread for the agent and on the caller's thread for send, so the filter can be
// called from either. mutex_ must not be held on entry, because the delay branch locks it.
void IceTransport::Core::raw_send(int socket, const SocketAddress& to, const Bytes& datagram) {
    if (socket < 0 || static_cast<std::size_t>(socket) >= sockets_.size()) return;
    if (config_.filter) {
        // No value drops the datagram, 0 sends it now, and a positive value holds it for that many
        // milliseconds: 20 at time 5000 makes it due at 5020. The wake lets a sleeping loop
        // shorten its wait to match.
        auto hold = config_.filter->on_send(datagram);
        if (!hold) return;
        if (*hold > 0) {
            std::lock_guard lock(mutex_);
            delayed_.push_back({now_ms() + *hold, socket, to, datagram});
            waiter_.wake();
            return;
        }
    }
    sockets_[static_cast<std::size_t>(socket)]->send_to(to, datagram);
}

// True means only that a route was known; the filter may still drop or delay the datagram. The
// route is copied so that the lock is free again before raw_send, which may take it.
bool IceTransport::Core::send(ByteView datagram) {
    std::optional<IceRoute> route;
    {
        std::lock_guard lock(mutex_);
        route = route_;
    }
    if (!route) return false;
    raw_send(route->socket, route->remote, Bytes(datagram.begin(), datagram.end()));
    return true;
}

// Tasks run on the I/O thread in the order posted. Those posted before start wait for the loop's
// first pass, and those posted after stop are dropped silently.
void IceTransport::Core::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    waiter_.wake();
}

void IceTransport::Core::start(Callbacks callbacks) {
    {
        std::lock_guard lock(mutex_);
        callbacks_ = std::move(callbacks);
    }
    IceAgent::Config agent_config{config_.role, ufrag_, pwd_, random_u64(), config_.mid};
    // The agent's hooks run on the I/O thread; the core outlives the
    // thread, so a raw pointer is enough.
    IceAgent::Hooks hooks;
    hooks.send = [this](int socket, const SocketAddress& to, const Bytes& d) { raw_send(socket, to, d); };
    // This hook and those below copy the callback under the lock and call it after release, so a
    // callback may use the transport's locking methods without deadlock.
    hooks.local_candidate = [this](const Candidate& c) {
        std::function<void(const Candidate&)> f;
        {
            std::lock_guard lock(mutex_);
            f = callbacks_.local_candidate;
        }
        if (f) f(c);
    };
    hooks.gathering_done = [this] {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex_);
            f = callbacks_.gathering_done;
        }
        if (f) f();
    };
    hooks.state_changed = [this](IceState s) {
        std::function<void(IceState)> f;
        {
            std::lock_guard lock(mutex_);
            // State, route and pair change together before the callback runs, so a callback that
            // reports a connection can already send.
            state_ = s;
            route_ = agent_->route();
            selected_ = agent_->selected_pair();
            f = callbacks_.state_changed;
        }
        if (f) f(s);
    };
    hooks.data = [this](ByteView d) {
        std::function<void(ByteView)> f;
        {
            std::lock_guard lock(mutex_);
            f = callbacks_.data;
            if (!route_) route_ = agent_->route();  // answer on the path the data came by
        }
        if (f) {
            f(d);
        } else if (early_data_.size() < max_early_datagrams) {
            early_data_.emplace_back(d.begin(), d.end());
        }
    };
    agent_ = std::make_unique<IceAgent>(agent_config, hooks);
    auto self = shared_from_this();
    std::lock_guard lock(mutex_);
    // Stopped already (the layer above closed meanwhile, perhaps while the
    // agent was made): the stop took no thread away, and one started now
    // would outlive it, joinable, and end the program when the core goes on
    // that very thread. The stop's rule holds: no callback any more.
    if (stopping_) {
        callbacks_ = Callbacks{};
        return;
    }
    // The lock is still held here, and a hook must take it before it can make a callback, so
    // thread_id_ is set by the time any callback asks on_io_thread.
    thread_ = std::thread([self] { self->loop(); });
    thread_id_ = thread_.get_id();
}

void IceTransport::Core::loop() {
    std::uint64_t now = now_ms();
    // Done here and not in start, so that candidates are reported on the I/O thread like every
    // later callback.
    for (std::size_t i = 0; i < sockets_.size(); ++i)
        agent_->add_host_candidates(static_cast<int>(i), host_addresses_[i]);
    if (config_.stun_host.empty()) {
        agent_->finish_gathering_setup();
    } else {
        // The name look-up may take seconds; checks and answers go on meanwhile.
        std::weak_ptr<Core> weak = weak_from_this();
        // The look-up holds only a weak pointer, so a slow one does not keep a stopped core and
        // its sockets alive. Its result goes back through post because the agent may be touched
        // only on the I/O thread.
        auto resolve = [weak, host = config_.stun_host, port = config_.stun_port] {
            auto servers = resolve_server(host, port);
            auto core = weak.lock();
            if (!core) return;
            core->post([weak, servers] {
                auto self = weak.lock();
                if (!self) return;
                for (std::size_t i = 0; i < self->sockets_.size(); ++i) {
                    // Each socket gets the first resolved address of its own family; a socket
                    // without a match simply has no server.
                    auto it = std::find_if(servers.begin(), servers.end(),
                                           [&](const SocketAddress& s) { return s.family == self->sockets_[i]->family(); });
                    if (it != servers.end()) self->agent_->add_stun_server(static_cast<int>(i), *it, now_ms());
                }
                self->agent_->finish_gathering_setup();
            });
        };
        try {
            qor::start_detached_thread(std::move(resolve));
        } catch (const std::system_error&) {
            agent_->finish_gathering_setup();  // no thread for it: host candidates only
        }
    }

    std::vector<UdpSocket*> raw;
    for (auto& s : sockets_) raw.push_back(s.get());
    std::vector<std::uint8_t> buffer(max_datagram);
    for (;;) {
        std::deque<std::function<void()>> tasks;
        std::vector<Delayed> due;
        now = now_ms();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Swapping the queue out lets tasks run unlocked and post further tasks, which then
            // wait for the next pass.
            tasks.swap(tasks_);
            for (auto it = delayed_.begin(); it != delayed_.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(*it));
                    it = delayed_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& t : tasks) t();
        // These go straight to the socket, since raw_send would put them through the filter a
        // second time.
        for (auto& d : due) sockets_[static_cast<std::size_t>(d.socket)]->send_to(d.to, d.datagram);
        if (!early_data_.empty()) {
            std::function<void(ByteView)> f;
            {
                std::lock_guard lock(mutex_);
                f = callbacks_.data;
            }
            // Hands over the kept datagrams oldest first, once a data callback exists.
            while (f && !early_data_.empty()) {
                Bytes d = std::move(early_data_.front());
                early_data_.pop_front();
                f(d);
            }
        }
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            SocketAddress from;
            // Empties each socket before moving on. The buffer is reused for every datagram, so a
            // data callback must copy whatever it wants to keep.
            while (auto got = sockets_[i]->receive(buffer, from))
                agent_->on_datagram(static_cast<int>(i), from, ByteView(buffer.data(), *got), now_ms());
        }
        now = now_ms();
        std::uint64_t next = agent_->tick(now);
        {
            std::lock_guard lock(mutex_);
            // Tasks, datagrams and timers may have changed the route or the pair without a change
            // of state, so the copies are refreshed on every pass.
            route_ = agent_->route();
            selected_ = agent_->selected_pair();
            for (const auto& d : delayed_) next = std::min(next, d.due);
        }
        if (upper_deadline_ <= now) {
            // Cleared before the call, so the deadline fires once and the callback can set a new
            // one, which the wait below then takes into account.
            upper_deadline_ = UINT64_MAX;
            std::function<void(std::uint64_t)> f;
            {
                std::lock_guard lock(mutex_);
                f = callbacks_.timer;
            }
            if (f) f(now);
        }
        next = std::min(next, upper_deadline_);
        now = now_ms();
        // A time already past gives 0 instead of wrapping the unsigned difference. With next at
        // 5020 and now at 5000 the wait is 20 ms.
        std::uint64_t wait = next > now ? std::min(next - now, max_wait_ms) : 0;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Work posted during this pass, for instance by a callback, is run at once instead of
            // after a wait.
            if (!tasks_.empty()) continue;
        }
        waiter_.wait(raw, static_cast<int>(wait));
    }
    agent_->close();
}

// Called from another thread, this returns only after the loop has ended, so a callback already
// under way finishes first; the caller must not hold a lock that such a callback needs. A later
// call finds no thread and returns at once. There is no restart, because stopping_ is never reset.
void IceTransport::Core::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        callbacks_ = Callbacks{};
        tasks_.clear();
        thread = std::move(thread_);
    }
    waiter_.wake();
    if (!thread.joinable()) return;
    // Stopped from one of its own callbacks: the thread holds the core and
    // ends by itself after the callback returns.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

IceTransport::IceTransport(Config config) : core_(std::make_shared<Core>(std::move(config))) {}
IceTransport::~IceTransport() { stop(); }

const std::string& IceTransport::local_ufrag() const noexcept { return core_->ufrag_; }
const std::string& IceTransport::local_pwd() const noexcept { return core_->pwd_; }

// Reads only what the constructor fixed, so it works before start. The scratch agent sends no
// checks, which is why a tie breaker of 0 will do.
std::vector<Candidate> IceTransport::host_candidates() const {
    // The same lines the agent will report: built by a scratch agent.
    std::vector<Candidate> out;
    IceAgent::Hooks hooks;
    hooks.local_candidate = [&](const Candidate& c) { out.push_back(c); };
    IceAgent scratch(IceAgent::Config{core_->config_.role, core_->ufrag_, core_->pwd_, 0, core_->config_.mid}, hooks);
    for (std::size_t i = 0; i < core_->sockets_.size(); ++i)
        scratch.add_host_candidates(static_cast<int>(i), core_->host_addresses_[i]);
    return out;
}

void IceTransport::start(Callbacks callbacks) { core_->start(std::move(callbacks)); }

// Replaces only the callbacks that are given; an empty one leaves the current one in place. Call
// it after start, which overwrites the whole set. The wake gets early data to a new data callback
// without waiting out the loop's sleep.
void IceTransport::set_callbacks(Callbacks callbacks) {
    std::lock_guard lock(core_->mutex_);
    Callbacks& c = core_->callbacks_;
    if (callbacks.state_changed) c.state_changed = std::move(callbacks.state_changed);
    if (callbacks.local_candidate) c.local_candidate = std::move(callbacks.local_candidate);
    if (callbacks.gathering_done) c.gathering_done = std::move(callbacks.gathering_done);
    if (callbacks.data) c.data = std::move(callbacks.data);
    if (callbacks.timer) c.timer = std::move(callbacks.timer);
    core_->waiter_.wake();
}

void IceTransport::set_remote_credentials(std::string ufrag, std::string pwd) {
    // The task sits in the core's own queue, so a shared pointer in it would make the core own
    // itself until the task ran or was cleared.
    std::weak_ptr<Core> weak = core_;
    core_->post([weak, ufrag = std::move(ufrag), pwd = std::move(pwd)] {
        if (auto core = weak.lock()) core->agent_->set_remote_credentials(ufrag, pwd, now_ms());
    });
}

void IceTransport::add_remote_candidate(Candidate candidate) {
    std::weak_ptr<Core> weak = core_;
    core_->post([weak, candidate = std::move(candidate)] {
        if (auto core = weak.lock()) core->agent_->add_remote_candidate(candidate, now_ms());
    });
}

void IceTransport::set_remote_gathering_done() {
    std::weak_ptr<Core> weak = core_;
    core_->post([weak] {
        if (auto core = weak.lock()) core->agent_->set_remote_gathering_done();
    });
}

bool IceTransport::send(ByteView datagram) { return core_->send(datagram); }
void IceTransport::post(std::function<void()> task) { core_->post(std::move(task)); }
// Call this on the I/O thread only, for example from a callback or a posted task: the field is
// written without the lock and the loop is not woken.
void IceTransport::set_upper_deadline(std::uint64_t deadline_ms) { core_->upper_deadline_ = deadline_ms; }

bool IceTransport::on_io_thread() const {
    std::lock_guard lock(core_->mutex_);
    // Before start the stored id is the default one, which matches no running thread, so the
    // answer is false.
    return core_->thread_id_ == std::this_thread::get_id();
}

IceState IceTransport::state() const {
    std::lock_guard lock(core_->mutex_);
    // Reads the copy kept by the state hook, since the agent itself belongs to the I/O thread.
    return core_->state_;
}

std::optional<std::pair<Candidate, Candidate>> IceTransport::selected_pair() const {
    std::lock_guard lock(core_->mutex_);
    return core_->selected_;
}

void IceTransport::stop() { core_->stop(); }

}  // namespace rtc::impl
