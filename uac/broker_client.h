// The host's client of the broker service. Until the broker exists the
// client never connects; its stop event and closed flag still behave as the
// shut-down path expects.
#pragma once

#include <windows.h>

#include <mutex>

#include "foundation/json.h"
#include "foundation/unique_handle.h"

namespace qor::uac {

class BrokerClient {
public:
    BrokerClient() = default;
    BrokerClient(const BrokerClient&) = delete;
    BrokerClient& operator=(const BrokerClient&) = delete;
    ~BrokerClient() { close(); }

    // Created by the HostApp constructor: manual reset, not signalled.
    void create_stop_event() { stop_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

    bool connect() { return false; }
    bool is_connected() {
        std::lock_guard lock(mutex);
        return pipe.valid() && stop_event && WaitForSingleObject(stop_event.get(), 0) == WAIT_TIMEOUT;
    }
    qor::Json request(const qor::Json&) {
        return qor::Json{{"ok", false}, {"reason", "ipc_disconnected"}, {"win32Error", 233}};
    }
    void request_stop() {
        if (stop_event) SetEvent(stop_event.get());
    }
    // The shut-down request: no later reset re-arms the client.
    void close_for_good() {
        std::lock_guard lock(mutex);
        closed_for_good = true;
        if (stop_event) SetEvent(stop_event.get());
    }
    bool reset() {
        std::lock_guard lock(mutex);
        pipe.reset();
        if (closed_for_good || !stop_event) return false;
        return ResetEvent(stop_event.get()) != FALSE;
    }
    void close() {
        request_stop();
        std::lock_guard lock(mutex);
        if (pipe) CancelIoEx(pipe.get(), nullptr);
        pipe.reset();
    }

    std::mutex mutex;
    bool closed_for_good = false;
    qor::UniqueKernelHandle pipe;  // starts empty (INVALID_HANDLE_VALUE counts as empty)
    qor::UniqueKernelHandle stop_event;
};

}  // namespace qor::uac
