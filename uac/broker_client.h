// The host's one connection to the LocalSystem broker. The screen sender,
// the control dispatcher and the support tools share it from several
// threads: requests take fair turns on the single pipe (a waiting capture is
// overtaken by at most four others), the client talks only to the genuine
// broker, and every failure of the pipe becomes a failure reply, so callers
// only ever see reply objects.
//
// States: armed and disconnected (new, after reset, after a failed
// request); connected; stopped (request_stop, close: connect and requests
// refuse until reset); closed for good (shut_down: reset no longer re-arms).
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "foundation/json.h"
#include "foundation/unique_handle.h"
#include "uac/broker_turns.h"
#include "uac/trust_facts.h"

namespace qor::uac {

class BrokerClient {
public:
    explicit BrokerClient(TrustFacts& facts = system_trust_facts());
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;
    ~BrokerClient();

    // Connects unless connected: this process must be the expected host
    // image and an elevated administrator; the pipe open is retried for
    // 2500 ms; the server must be the expected image running as LocalSystem
    // in session 0 with the broker service installed, and its greeting must
    // arrive within 5000 ms. False on any failure or when stopped.
    bool connect();
    // One request under a turn of its kind; always a reply object with "ok",
    // "desktop", "reason" (a table code) and "win32Error".
    Json request(const Json& request);
    bool is_connected();

    // Ends every wait and transfer of the client at once; no turn taken.
    void request_stop();
    bool stop_requested() const;
    // Stops, then cancels and closes the pipe under a turn.
    void close();
    // Cancels and closes the pipe under a turn, then re-arms the stop event
    // unless shut down; true when re-armed.
    bool reset();
    // The host's shutdown: from now on reset never re-arms.
    void shut_down();

    // How long the host waits for a reply to begin. The broker itself waits
    // up to 5000 ms for the worker's result length and 5000 ms for its text
    // before it answers, so the host's wait must outlast both, with room for
    // the envelope's write and the reply's first bytes; a capture the worker
    // answered just under its limit is not thrown away here.
    static constexpr std::uint32_t kReplyStartTimeoutMs = 12000;

private:
    friend class BrokerClientTesting;

    // Under a turn.
    void drop_pipe();
    bool verify_server(HANDLE pipe);

    TrustFacts& facts_;
    BrokerTurns turns_;
    // Manual reset; null when it could not be created (the client then
    // behaves as permanently stopped).
    UniqueKernelHandle stop_event_;
    // Guards closed_ and the re-arming of the stop event; never held
    // together with the turn mutex.
    std::mutex rearm_mutex_;
    bool closed_ = false;
    // Touched only by the thread holding the turn.
    UniqueKernelHandle pipe_;
};

}  // namespace qor::uac
