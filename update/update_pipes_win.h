// The Apply and Restart pipes of an update: single four-byte little-endian
// words between the updating program, the worker and the updated program,
// each wait bounded and ended early when the peer process ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/failure_record.h"
#include "update/update_files_win.h"

namespace vlupdate::core220 {

inline constexpr std::uint32_t kWordReady = 0x564C4E31;    // VLN1
inline constexpr std::uint32_t kWordProceed = 0x564C4E32;  // VLN2
inline constexpr std::uint32_t kWordAck = 0x564C4E33;      // VLN3
inline constexpr std::uint32_t kWordFailure = 0x564C4E34;  // VLN4, then phase and Windows error
inline constexpr DWORD kWordTimeoutMs = 15000;

// <local application data of the token's user (the caller when null)>
// \VelnorRemoteSupportUpdates\<role>\windows-x64. Failure(13) for an unknown
// role, Failure(3) when the known folder cannot be read (a token opened
// without kUserFolderTokenAccess among them). Builds the path only.
std::wstring state_folder(std::string_view role, HANDLE user_token);

// The server end of a new update pipe with the update-pipe DACL for the user
// SID: duplex, overlapped, first instance only, one instance, messages,
// remote clients rejected, 64-byte buffers.
Handle create_update_pipe(const std::wstring& name, const std::wstring& user_sid);

// The client end: retries a busy or missing pipe every 100 ms for 15 s while
// the server process runs (else Failure(1460)); the pipe's server must be
// server_process_id (Failure(13)).
Handle connect_update_pipe(const std::wstring& name, HANDLE server_process, DWORD server_process_id);
// Waits for the client; Failure(1460) on time-out, Failure(109) when the
// peer ended first.
void accept_pipe_client(HANDLE pipe, HANDLE peer_process, DWORD timeout_ms);
// The connected client must be expected_process_id (Failure(13)).
void check_pipe_client(HANDLE pipe, DWORD expected_process_id);
// Writes or reads exactly one word: Failure(1460) on time-out, Failure(109)
// when the peer ended, Failure(13) for a short transfer.
void pipe_word(HANDLE pipe, HANDLE peer_process, std::uint32_t* word, bool write, DWORD timeout_ms);
// Reads one word that must be `expected` (Failure(13)); no failure report.
void read_word(HANDLE pipe, HANDLE peer_process, std::uint32_t expected, DWORD timeout_ms);
// The updating program's reader on the Apply pipe. A VLN4 report (phase
// 1..13, error non-zero) becomes the worker's failure record in `slot` and is
// thrown as Failure(error); any other word than `expected` is Failure(13).
void expect_word(HANDLE pipe, HANDLE worker_process, std::uint32_t expected, std::string_view role,
                 std::string_view current_version, std::string_view target_version,
                 std::optional<FailureRecord>& slot);

}  // namespace vlupdate::core220
