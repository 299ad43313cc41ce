// Tokens and processes of an update: who a token is, whether two tokens are
// the same user context, the user-level token of an elevated one, and how the
// worker, the probe and the updated program are started.
#pragma once

#include <windows.h>
#include <userenv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_files_win.h"

namespace vlupdate::core220 {

Handle open_process_token(HANDLE process, DWORD access);
// The bytes of one token information class (1..65536 bytes, else Failure(13)).
std::vector<std::uint8_t> token_information(HANDLE token, TOKEN_INFORMATION_CLASS information_class);
// The token user's SID in its string form.
std::wstring token_user_sid(HANDLE token);
// The same for a process; every fault is "update_validation_failed".
std::wstring process_user_sid(HANDLE process);
// Same user SID, elevation, integrity label, UI access and logon session.
bool same_user_context(HANDLE a, HANDLE b);
// Both processes in the same session, and not session 0 (Failure(50)).
void require_same_session(DWORD process_a, DWORD process_b);
bool is_token_elevated(HANDLE token);
// The last sub-authority of the token's integrity label (0x2000 medium).
DWORD integrity_rid(HANDLE token);
// The user-level token that belongs to `token`: a duplicate of a medium
// token, or the linked token of an elevated one after both directions were
// cross-checked (Failure(5) for any mismatch).
Handle limited_token(HANDLE token);
// This process runs in a user session as neither SYSTEM, LocalService nor
// NetworkService.
bool is_interactive_user();
// This process's arguments after the program name as the role's start
// arguments (accepted_start_arguments): the text, and in `accepted` whether a
// start-up update may run with them. A command line that does not split is
// Failure with the Windows error.
std::wstring start_arguments(std::string_view role, bool& accepted);
// This program's full path (32768-unit buffer); "update_validation_failed".
std::wstring own_program_path();
// The creation FILETIME; "update_validation_failed" when it cannot be read.
std::uint64_t process_creation_time(HANDLE process);
// The process's full Win32 image path (a local path, check_local_path).
std::wstring process_image_path(HANDLE process);

// Starts the staged copy as the update worker with "--vln-update220-worker
// <parent pid> <nonce>": through the "runas" verb when elevate, else
// directly without a console window.
Handle start_worker(const std::wstring& program, DWORD parent_pid, std::string_view nonce, bool elevate);

// The logged-on user whose program asked for the update: the process token,
// a primary duplicate of it, whether it is this process's own user context,
// and the user's environment block.
class UserToken {
public:
    explicit UserToken(HANDLE process);
    ~UserToken();
    UserToken(const UserToken&) = delete;
    UserToken& operator=(const UserToken&) = delete;

    HANDLE token() const noexcept { return token_.get(); }
    HANDLE primary() const noexcept { return primary_.get(); }
    bool same_identity() const noexcept { return same_identity_; }
    const wchar_t* environment() const noexcept { return static_cast<const wchar_t*>(environment_); }

    // Starts program as this user on "winsta0\default" with the user's
    // environment plus the restart token and the recovery hash when given.
    Handle start_as_user(const std::wstring& program, const std::wstring& arguments, const std::wstring& restart_token,
                         std::string_view recovery_hash) const;

private:
    Handle token_;
    Handle primary_;
    bool same_identity_ = false;
    void* environment_ = nullptr;
};

// Starts program as the user with "--vln-update220-probe <launcher pid>
// <nonce>"; the child must run in the user's context (Failure(13)) and
// session (Failure(50)) and end with 0 within 10 s (Failure(1460), or its
// exit code).
void run_probe(const UserToken& user, const std::wstring& program, DWORD launcher_pid, std::string_view nonce);

}  // namespace vlupdate::core220
