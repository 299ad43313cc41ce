// The broker's desktop worker for one host connection: VLN-Host
// "--uac-worker" with a fresh pipe, started with the broker's token moved
// into the host's session, held in a kill-on-close job that admits no second
// process, checked when it connects, and spoken to one envelope at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"
#include "uac/broker_seams.h"

namespace qor::uac {

class WorkerProcess {
public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { close(); }

    // One envelope {"id":n,"request":...}: normal mode waits 5000 ms per half
    // with `stop_event` and the host as peer and accepts only result n;
    // disconnect mode waits 750 ms, no stop event nor peer, and may skip one
    // stale result. A result text that is not JSON throws.
    bool request(std::string_view request_text, std::string& reply, HANDLE stop_event, HANDLE host_process,
                 bool disconnect_mode);
    // Closes the pipe, gives the worker 1000 ms, then ends the job.
    void close();

    UniqueKernelHandle job;
    UniqueKernelHandle process;
    UniqueKernelHandle pipe;
    std::uint32_t last_id = 0;
};

// Starts the worker for the host's session and checks that the process that
// connected to the pipe is it (pid, session, LocalSystem, image). What it
// started stays in `worker` for close, also on failure.
bool launch_worker(WorkerProcess& worker, std::uint32_t host_session, HANDLE host_process, HANDLE stop_event,
                   BrokerSeams& seams);

}  // namespace qor::uac
