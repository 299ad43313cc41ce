/*
 * Records what one peer reports and lets a test wait for it, beside small helpers for time,
 * hashing and thread shutdown. The callbacks given to a peer append to vectors under one mutex and
 * wake the waiters, which then search those vectors again. They hold a plain pointer to the
 * recorder, so it must outlive the peer threads that call them; wait_for_peer_threads lets a test
 * wait for that end.
 */
#include "direct/peer_tests/peer_testing.h"

#include <openssl/sha.h>

#include <algorithm>
#include <thread>

#include "direct/peer_threads.h"
#include "foundation/service_hosts.h"
#include "rtc/peer_core.h"

namespace qor::direct::testing {

void PrintTo(const PathReport& report, std::ostream* out) {
    *out << "{path " << static_cast<int>(report.path) << ", \"" << report.reason << "\"}";
}

Peer::SignalOut PeerEvents::signal_out() {
    return [this](const Json& signal) {
        // Runs before the lock is taken, so a test that blocks here holds up only this callback
        // and can still wait on or read the recorder.
        if (on_signal) on_signal(signal);
        std::lock_guard lock(mutex_);
        signals_.push_back(signal);
        cv_.notify_all();
    };
}

Peer::MessageIn PeerEvents::message_in() {
    return [this](const std::string& channel, const std::string& message) {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(channel, message);
        cv_.notify_all();
    };
}

Peer::PathChanged PeerEvents::path_changed() {
    return [this](Path path, const std::string& reason) {
        {
            std::lock_guard lock(mutex_);
            paths_.push_back({path, reason});
            cv_.notify_all();
        }
        // Called after the lock is released, so the hook may call paths() or wait() without
        // locking the mutex twice.
        if (on_path) on_path(path, reason);
    };
}

bool PeerEvents::wait(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
    std::unique_lock lock(mutex_);
    // pred runs with mutex_ held, so it must not call paths(), messages() or signals(), which lock
    // the same non-recursive mutex.
    return cv_.wait_for(lock, limit, pred);
}

bool PeerEvents::wait_path(Path path, std::chrono::milliseconds limit) {
    return wait(limit, [&] {
        // Searches the whole history, so a path reported before the call counts at once, even if
        // another has followed it.
        for (const auto& p : paths_)
            if (p.path == path) return true;
        return false;
    });
}

bool PeerEvents::wait_message(const std::string& channel, const std::string& message,
                              std::chrono::milliseconds limit) {
    return wait(limit, [&] {
        for (const auto& m : messages_)
            if (m.first == channel && m.second == message) return true;
        return false;
    });
}

std::vector<PathReport> PeerEvents::paths() {
    std::lock_guard lock(mutex_);
    return paths_;
}

std::vector<std::pair<std::string, std::string>> PeerEvents::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<Json> PeerEvents::signals() {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::vector<Json> PeerEvents::take_signals() {
    std::lock_guard lock(mutex_);
    // signals_taken_ is an index into the full record: with 5 signals recorded and 3 taken, this
    // returns the last 2 and moves the index to 5. signals() still returns all 5.
    std::vector<Json> out(signals_.begin() + static_cast<std::ptrdiff_t>(signals_taken_), signals_.end());
    signals_taken_ = signals_.size();
    return out;
}

Peer::LimitClock ManualClock::clock() const {
    return [now = now_] { return now->load(); };
}

void ManualClock::advance(std::chrono::milliseconds by) { *now_ += static_cast<std::uint64_t>(by.count()); }

Peer::Config host_config(bool offerer) {
    Peer::Config config;
    config.offerer = offerer;
    config.session_token = "dGVzdC10b2tlbg";
    config.ice_host = std::string(qor::built_in_server_host);
    config.ice_port = 38444;
    config.start_timeout_ms = 30000;
    return config;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first: 0xaf gives index 10, then 15, so "af".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // pred is tested before the time, so even a zero limit gets one check.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool wait_for_peer_threads(std::chrono::milliseconds limit) {
    // Both waits share this one deadline; the second gets only the time the first left over.
    const auto end = std::chrono::steady_clock::now() + limit;
    if (!poll_until(limit, [] { return running_peer_threads() == 0; })) return false;
    // A retired connection's shut-down goes on on a thread of the WebRTC
    // library's own (it joins the connection's I/O thread): a peer has ended
    // only once that has too, or the program may end while it still runs.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return rtc::impl::PeerCore::wait_for_shutdowns(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace qor::direct::testing
