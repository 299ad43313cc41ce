// The update engine's published status: five little-endian u32 words (20
// bytes), the same layout inside the observation pipe's StatusRecord.
#pragma once

#include <cstdint>

namespace qor::update231 {

// What a status reports (its kind word); the numbers are those on the
// observation pipe.
enum class StatusKind : std::uint32_t {
    none = 0,              // no update activity in this process
    reserved = 1,          // never set by the engine
    checking = 2,          // asking for a new version
    current_kept = 3,      // nothing newer above the floor
    none_published = 4,    // no release published for the role
    failed = 5,            // phase, outcome and code of the held failure record
    handed_over = 6,       // the worker took the update over; the caller exits
    ready_confirmed = 7,   // the new program confirmed its readiness
    awaiting_ready = 8,    // the new program runs, readiness not yet confirmed
    ready_failed = 9,      // the new program could not confirm its readiness
};

struct Status {
    std::uint32_t kind = 0;
    std::uint32_t phase = 0;
    std::uint32_t outcome = 0;
    std::uint32_t code = 0;
    std::uint32_t http_status = 0;

    friend bool operator==(const Status&, const Status&) = default;
};
static_assert(sizeof(Status) == 20);

// The status rules: ranges of every word, then the combination each kind
// allows.
bool is_valid_status(const Status& status) noexcept;

}  // namespace qor::update231
