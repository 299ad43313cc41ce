// The host's single reboot reservation: its states, the session picture it
// was armed for, the customer's consent and the return window. Plain data
// and rules; HostApp guards it with its reboot mutex and runs every change
// on the UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/json.h"

namespace qor::host::reboot {

enum class ReservationState : std::uint32_t {
    idle = 0,
    requested = 1,           // "reboot.requested" accepted; 60-second window open
    consented = 2,           // consent confirmed, "reboot.prepare" sent
    prepared = 3,            // "reboot.prepared" accepted, window taken from the server
    commit_sent = 4,         // records and service prepared, "reboot.commit" sent
    committed = 5,           // "reboot.committed" accepted; in a resumed host: grant accepted
    request_registered = 6,  // resumed host: the server re-created the request
    request_confirmed = 7,   // resumed host: the continuing session started
    cancelled = 8,
    expired = 9,             // set just before the cancel path, which leaves cancelled
};

// The four names of one reservation, passed as one record so that no two
// of them can change places at a call.
struct RebootIds {
    std::string rebootId;    // 32 lower-case hex characters
    std::string sessionId;   // the support session the reservation belongs to
    std::string operatorId;
    std::string supportId;   // the PC number: "123-456"

    friend bool operator==(const RebootIds&, const RebootIds&) = default;
};

// The reservation's ids as a reboot message carries them ("rebootId",
// "sessionId", "operatorId", "supportId"); missing or non-string members
// read as empty.
RebootIds reboot_ids_of(const qor::Json& message);

// 1..128 bytes, each 0x21..0x7E.
bool well_formed_identifier(std::string_view text);
bool well_formed_support_id(std::string_view text);
bool well_formed_reboot_id(std::string_view text);

// The eligibility picture of the current session.
struct Snapshot {
    std::uint64_t registrationGeneration = 0;  // connection generation of "host.registered"; 0 unregistered
    std::uint64_t sessionSerial = 0;
    std::string sessionId;
    std::string requestId;
    std::string operatorId;
    std::string supportId;  // the registered PC number
    bool bound = false;     // bound and the session live
    bool portable = false;
    bool resumeReady = false;
    bool desktopReady = false;
    bool closing = false;

    bool eligible() const;
    // Eligible, well-formed, and the request names this very session.
    bool valid_for(const RebootIds& ids) const;
    // The same registration, session and identifiers, and `fresh` eligible.
    bool same_session(const Snapshot& fresh) const;
};

struct ConsentRecord {
    Snapshot snapshot;
    RebootIds ids;
    std::uint64_t consentUnixSeconds = 0;
    std::uint64_t consentTickMs = 0;

    bool same_snapshot(const Snapshot& other) const;
};

class Reservation {
public:
    ReservationState state = ReservationState::idle;
    Snapshot snapshot;
    RebootIds ids;
    std::uint64_t windowStart = 0;  // Unix seconds; the window is [windowStart, windowEnd)
    std::uint64_t consentTime = 0;
    std::uint64_t windowEnd = 0;

    static constexpr std::uint64_t kRequestWindowSeconds = 60;
    static constexpr std::uint64_t kMaxReturnWindowSeconds = 900;

    // States requested .. request_registered.
    bool in_progress() const;
    bool inside_window(std::uint64_t now) const { return windowStart <= now && now < windowEnd; }

    // A new request for the session of `snapshot`: opens the 60-second window.
    bool arm(const Snapshot& snapshot, const RebootIds& ids, std::uint64_t now);
    // A resumed host continues the reservation of its grant.
    bool accept_grant(const RebootIds& ids, std::uint64_t notBefore, std::uint64_t notAfter, std::uint64_t now);
    // The server re-created the reserved request: all four ids and the window.
    bool confirm_registration(const RebootIds& ids, std::uint64_t now);
    // The continuing session started: the reboot id, session and operator
    // (the session start carries no PC number, so `supportId` is not compared).
    bool confirm_request(const RebootIds& ids);
};

struct ConsentTimes {
    std::uint64_t consentUnixSeconds = 0;
    std::uint64_t consentTickMs = 0;
};

struct WindowResult {
    std::uint64_t windowEnd = 0;  // Unix seconds; 0 on failure
    std::int32_t code = 0;        // 0 success; 1..8 the failed rule
};

// The return window of a "reboot.prepared" answer, measured from the
// consent on the monotonic clock and capped by the wall clock, so that
// setting the system time forward cannot lengthen it.
WindowResult parse_remaining_window(const qor::Json& prepared, ConsentTimes consent, std::uint64_t nowUnix,
                                    std::uint64_t nowTickMs);

}  // namespace qor::host::reboot
