// What the reboot-resume service runs once the resumed host has its grant:
// the broker connections of the host, one after another, beside the notice
// thread. Neither a failed connection nor a notice thread that fails or
// cannot start ends the service process: a failed connection is recorded
// and the next one is served, and every other failure is recorded and leads
// to the service's main stop, which still reports the stop and removes what
// the service made.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/worker_thread.h"

namespace qor::host::reboot {

// The broker pipe of the resumed host and how each of its connections is
// judged and served.
struct BrokerConnections {
    std::wstring pipeName;
    std::wstring userSid;
    HANDLE stopEvent = nullptr;
    HANDLE hostProcess = nullptr;
    // The connected client is the started host (check_pipe_client).
    std::function<bool(HANDLE pipe)> clientAccepted;
    // Serves one accepted connection; may be empty (connections are then
    // closed without service).
    std::function<void(HANDLE pipe)> serve;
    // Records a connection that ended by an exception.
    std::function<void()> connectionFailed;
};

// Serves connections while the stop event is unset and the host runs; ends
// when a pipe instance cannot be made.
void serve_broker_connections(const BrokerConnections& connections);

// Starts the notice thread; throws (std::system_error) when it cannot.
using NoticeThreadStart = std::function<qor::WorkerThread(std::function<void()> body)>;
qor::WorkerThread start_notice_thread(std::function<void()> body);

// Runs `notices` on its own thread while `broker_loop` runs on this one. The
// stop event is set before the thread is joined on every path, so an
// exception leaving the loop cannot leave the join waiting for the host's
// end. A notice thread that ends by an exception or cannot start is
// recorded through `notices_failed` and sets the stop event; when it could
// not start the result is false and the loop has not run.
bool serve_beside_notices(HANDLE stop_event, const std::function<void()>& notices,
                          const std::function<void()>& broker_loop, const std::function<void()>& notices_failed,
                          const NoticeThreadStart& start = start_notice_thread);

}  // namespace qor::host::reboot
