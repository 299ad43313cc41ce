// What the direct peer's tests share: a recorder of one peer's callbacks
// that tests wait on, and the configuration the host gives its peer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "direct/peer.h"

namespace qor::direct::testing {

struct PathReport {
    Path path;
    std::string reason;
    bool operator==(const PathReport&) const = default;
};
void PrintTo(const PathReport& report, std::ostream* out);

class PeerEvents {
public:
    Peer::SignalOut signal_out();
    Peer::MessageIn message_in();
    Peer::PathChanged path_changed();

    // Waits until pred holds (checked under the recorder's lock) or the
    // limit passes; the result of pred.
    bool wait(std::chrono::milliseconds limit, const std::function<bool()>& pred);
    bool wait_path(Path path, std::chrono::milliseconds limit);
    bool wait_message(const std::string& channel, const std::string& message, std::chrono::milliseconds limit);

    std::vector<PathReport> paths();
    std::vector<std::pair<std::string, std::string>> messages();
    std::vector<Json> signals();
    // Signals not yet taken, oldest first.
    std::vector<Json> take_signals();

    // Called with each local signal before it is recorded (on the peer's
    // signal thread); a test may block it.
    std::function<void(const Json&)> on_signal;
    std::function<void(Path, const std::string&)> on_path;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<PathReport> paths_;
    std::vector<std::pair<std::string, std::string>> messages_;
    std::vector<Json> signals_;
    std::size_t signals_taken_ = 0;
};

// The clock a peer under test judges its limits by: it stands still until
// the test moves it, so no acknowledgement, echo or reassembly limit passes
// because a loaded machine ran the other side slowly.
class ManualClock {
public:
    // Copies share one time, which outlives the peers' threads.
    Peer::LimitClock clock() const;
    void advance(std::chrono::milliseconds by);
    std::uint64_t now() const { return *now_; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> now_ = std::make_shared<std::atomic<std::uint64_t>>(1000000);
};

// The host's configuration, with the longest start time-out: the start
// time-out runs on the steady clock, and a loaded machine's slow start is
// not what these tests are about (the time-out itself has a test of its own).
Peer::Config host_config(bool offerer = true);

// 64 lower-case hex digits of SHA-256 (OpenSSL: the same in both builds).
std::string sha256_hex(std::string_view bytes);

// Checks pred every few milliseconds until it holds or the limit passes,
// for state that no callback announces; the result of pred.
bool poll_until(std::chrono::milliseconds limit, const std::function<bool()>& pred);

// Waits until every thread the peers started has ended, and the shut-downs
// of the connections they retired.
bool wait_for_peer_threads(std::chrono::milliseconds limit);

}  // namespace qor::direct::testing
