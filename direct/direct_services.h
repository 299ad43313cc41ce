// The direct peer-to-peer path, its recovery, the signal queue and the UDP
// screen transport as the host core holds them. The direct peer is
// direct/peer.h (the host starts one per session when the server offers the
// direct path without an attempt); the recovery (recovery.h) keeps one
// coming back when the offer carries an attempt. The signal queue (signal_queue.h)
// lives for HostApp's whole life; each session has its UDP transport
// (udp_transport.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "direct/path.h"
#include "direct/peer.h"
#include "direct/recovery.h"
#include "direct/relay_gate.h"
#include "direct/retry_protocol.h"
#include "direct/signal_queue.h"
#include "direct/udp_transport.h"
#include "foundation/json.h"
#include "foundation/signal_codecs.h"
#include "foundation/utilities.h"


// What a recovery's callbacks know about the session they were made for.
// The path epochs: "announced" is the highest epoch the recovery's path
// callback posted to the UI thread (it only grows); "applied" is the one
// the UI thread last applied to the route. Traffic passes only while both
// equal the recovery's own epoch.
struct RecoveryBinding223 {
    HWND main_window = nullptr;
    // HostApp::ui_events_posted: what the binding posts to the window is
    // counted with the window's other events.
    std::atomic<std::uint64_t>* posted_events = nullptr;
    std::uint64_t connection_generation = 0;
    std::uint64_t direct_generation = 0;
    std::uint64_t session_count = 0;  // compared with HostApp::session_serial
    std::string sessionId;
    std::string requestId;
    std::atomic<bool> active{true};
    std::atomic<bool> signaling_failed{false};
    std::atomic<bool> backpressure{false};
    std::atomic<std::uint32_t> undelivered_data_events{0};
    std::atomic<std::uint64_t> announced_path_epoch{0};
    std::atomic<std::uint64_t> applied_path_epoch{0};
    std::weak_ptr<qor::direct::retry223::Recovery> recovery;
    std::weak_ptr<qor::direct::retry223::SignalQueue> signal_queue;

    // Both epochs equal the recovery's epoch e (not 0).
    bool epochs_at(std::uint64_t e) const {
        return e != 0 && announced_path_epoch.load() == e && applied_path_epoch.load() == e;
    }

    // What the relay gate weighs, with the host's session serial and the
    // recovery's path and epoch. Those are read before this binding's
    // epochs: a path change between the reads then shows as an announcement
    // ahead of the epoch, which the gate refuses.
    qor::direct::RecoveryRelayFacts relay_facts(std::uint64_t session_serial, qor::direct::Path path,
                                                std::uint64_t path_epoch) const {
        qor::direct::RecoveryRelayFacts facts;
        facts.binding_active = active.load();
        facts.session_current = session_count == session_serial;
        facts.path_epoch = path_epoch;
        facts.path = path;
        facts.announced_epoch = announced_path_epoch.load();
        facts.applied_epoch = applied_path_epoch.load();
        return facts;
    }
};

// The recovery's attempt of a "session.started": true only when
// "directRetryVersion" is the number 1 and "directAttempt" with
// "directAttemptNonce" form a valid attempt; out is cleared first.
inline bool parse_direct_attempt(const qor::Json& session_started, qor::direct::retry223::Attempt& out) {
    out = {};
    if (!session_started.is_object() || !session_started.get("directRetryVersion").is_number() ||
        session_started.get("directRetryVersion").number_or(0) != 1.0) {
        return false;
    }
    return qor::parse_attempt(session_started.get("directAttempt"), session_started.get("directAttemptNonce"), out);
}
