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

// The step of an update attempt: the status's phase word and the failure
// record's phase, the same numbers on the observation pipe and in the
// failure files (0: none).
namespace update_phase {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t version_check = 1;
inline constexpr std::uint32_t download = 2;
inline constexpr std::uint32_t verification = 3;            // signature and files
inline constexpr std::uint32_t recovery_preparation = 4;
inline constexpr std::uint32_t worker_start = 5;            // administrator approval, tool start
inline constexpr std::uint32_t worker_connection = 6;
inline constexpr std::uint32_t handover = 7;
inline constexpr std::uint32_t old_program_exit = 8;
inline constexpr std::uint32_t file_replacement = 9;
inline constexpr std::uint32_t new_program_start = 10;
inline constexpr std::uint32_t new_program_ready = 11;
inline constexpr std::uint32_t previous_version_restore = 12;
inline constexpr std::uint32_t temporary_cleanup = 13;
}  // namespace update_phase

// What was done about a failed update: the status's outcome word and the
// failure record's recovery (0: none, no failure).
namespace recovery_outcome {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t kept_running = 1;                  // the old program goes on
inline constexpr std::uint32_t kept_with_recovery_data = 2;       // old program and recovery data kept
inline constexpr std::uint32_t kept_and_restarted = 3;            // old program kept, its restart asked for
inline constexpr std::uint32_t restored_and_restarted = 4;        // previous version restored and restarted
inline constexpr std::uint32_t new_program_unconfirmed = 5;       // the new program runs, readiness unconfirmed
inline constexpr std::uint32_t recovery_data_kept_unchecked = 6;  // recovery data kept, restore to be checked
}  // namespace recovery_outcome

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
