// The restarted program's side of an update: reading the restart variables
// once, proving the restart token names the worker that ran this update,
// arming the ready handshake, sending the ready word once the program is
// really up, and keeping the update's staging folder until the worker has
// finished.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/restart_environment.h"

namespace vlupdate::core220 {

// Once per process (later calls do nothing): reads and removes
// "VLN_UPDATE_RESTART220" and "VLN_UPDATE_RECOVERY". With a restart token it
// marks this start as the worker's, requires a command line the role may be
// restarted with and proves the token (parse_restart_token). Failure(13) for
// malformed variables.
void accept_restart(std::string_view role, std::string_view version);
// Whether a restart token was present (or its handling failed): this start
// was made by the update worker, so it runs no start-up update.
bool started_by_worker() noexcept;
// The recovery hash the worker gave the kept or restored program; empty
// without one.
std::string recovery_hash();

// Proves the token and fills the pending ready state (accepted, not armed);
// raises on any fault and then leaves the state as it was.
void parse_restart_token(std::string_view role, std::string_view version, std::wstring_view token);

// With an accepted token: role, version and floor must be the update's and
// the running file the manifest's (Failure(13)); arms the handshake,
// publishes status kind 8 and returns true. Without one: false.
bool arm_ready(std::string_view role, std::string_view version, std::uint64_t floor);
bool ready_armed();
// Writes VLN1 to the worker when armed and everything still matches; a
// failure is recorded (origin 3, phase 11, recovery 5) and gives false.
bool send_ready(std::string_view role, std::string_view version, std::uint64_t floor);
// May the end-of-run clean-up remove this staging folder now? Failure(170)
// while this process still owes or waits for the update's worker.
bool staging_release_check(const std::wstring& folder);

// The command-line entry of every program of the family: the worker and the
// probe run here to their end (true, with the exit code); any other command
// line hands a restart token to accept_restart (false).
bool worker_main(std::string_view role, std::string_view version, int& exit_code, std::uint64_t floor);

}  // namespace vlupdate::core220

namespace vlupdate::native220 {

bool dispatch_worker(std::string_view role, std::string_view version, int& exit_code, std::uint64_t floor);
bool awaiting_ready();
// The end-of-run clean-up of completed updates; the number of folders removed.
std::uint64_t finish_updates(std::string_view role, std::string_view version);

}  // namespace vlupdate::native220
