// The pipes between the one-use reboot-resume service and the resumed host:
// creation for exactly one user, a client's connection with the service's
// stop and the peer's exit as way out, the client check, exact transfers,
// and the host's notices.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/unique_handle.h"
#include "uac/broker_pipe.h"

namespace qor::host::reboot {

std::wstring resume_pipe_name_for(const std::wstring& run_id);  // "\\.\pipe\VLNRebootResumeV1-<run id>"
std::wstring notice_pipe_name_for(const std::wstring& run_id);  // "\\.\pipe\VLNRebootNoticeV1-<run id>"

// One instance, this computer only, LocalSystem full access and the user
// read and write without the right to add an instance; nobody else.
UniqueKernelHandle create_user_pipe(const std::wstring& name, const std::wstring& user_sid);

// Waits for the client; the stop event and the peer's exit (either may be
// null) and the time-out end the wait with false. The broker pipes' own
// accept serves these pipes too.
using uac::connect_pipe_client;

// The client is the expected started host: process, session, image under
// the installation root, user, normal rights and an active session.
bool check_pipe_client(HANDLE pipe, std::uint32_t expected_pid, std::uint32_t expected_session,
                       const std::wstring& user_sid);

// Moves exactly `length` bytes on an overlapped pipe handle within the
// time-out, given up at the stop event or the peer's exit: the broker pipes'
// exact transfer (uac/broker_pipe.h) without its error number.
bool transfer_exact(HANDLE pipe, void* buffer, std::uint32_t length, bool write, HANDLE stop_event,
                    HANDLE peer_process, std::uint32_t timeout_ms);

// Where a notice goes: the notice pipe, the reservation's reboot id, the
// service's process id that the grant pinned, and the test that the process
// serving the pipe is that service.
struct NoticeRoute {
    std::wstring pipeName;
    std::string rebootId;
    std::uint32_t servicePid = 0;
    std::function<bool(HANDLE server, std::uint32_t server_pid)> serverVerified;
};

// Sends one notice to the verified service of this run; true only for the
// reply 1. False at once in a host that holds no resume channel.
bool send_notice(char command);
// The exchange itself, on the given route: the pipe opened within 2500 ms,
// its server the route's service and verified, the 34-byte notice out and
// one reply byte back, each within 1000 ms or the server's exit.
bool send_notice(char command, const NoticeRoute& route);
bool notify_claimed();
bool notify_window_visible();

}  // namespace qor::host::reboot
