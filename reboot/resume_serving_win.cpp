#include "reboot/resume_serving.h"

#include <utility>

#include "foundation/unique_handle.h"
#include "reboot/resume_pipes.h"

namespace qor::host::reboot {

void serve_broker_connections(const BrokerConnections& connections) {
    const auto stopping = [&] { return WaitForSingleObject(connections.stopEvent, 0) == WAIT_OBJECT_0; };
    while (!stopping() && WaitForSingleObject(connections.hostProcess, 0) == WAIT_TIMEOUT) {
        UniqueKernelHandle pipe = create_user_pipe(connections.pipeName, connections.userSid);
        if (!pipe) break;
        if (connect_pipe_client(pipe.get(), connections.stopEvent, connections.hostProcess, INFINITE)) {
            try {
                if (connections.clientAccepted(pipe.get()) && connections.serve) connections.serve(pipe.get());
            } catch (...) {
                // One connection's failure ends only that connection.
                connections.connectionFailed();
            }
        }
        DisconnectNamedPipe(pipe.get());
    }
}

qor::WorkerThread start_notice_thread(std::function<void()> body) {
    return qor::WorkerThread(std::move(body));
}

bool serve_beside_notices(HANDLE stop_event, const std::function<void()>& notices,
                          const std::function<void()>& broker_loop, const std::function<void()>& notices_failed,
                          const NoticeThreadStart& start) {
    qor::WorkerThread thread;
    try {
        thread = start([&notices, &notices_failed, stop_event] {
            try {
                notices();
            } catch (...) {
                notices_failed();
                SetEvent(stop_event);
            }
        });
    } catch (...) {
        notices_failed();
        SetEvent(stop_event);
        return false;
    }
    // Declared after the thread, so it runs first when the loop throws.
    struct StopFirst {
        HANDLE event;
        ~StopFirst() { SetEvent(event); }
    } stop_first{stop_event};
    broker_loop();
    return true;
}

}  // namespace qor::host::reboot
