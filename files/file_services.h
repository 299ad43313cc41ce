// File and folder transfer as the host core holds it. This build has no file
// transfer yet: the engine is never made, and the queues hold nothing.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "foundation/json.h"

namespace qor::direct::files {

class Transfer {
public:
    void handle_message(HWND owner, const qor::Json& message, bool direct, int last) {}
    void cancel_all(bool notify_peer) {}
    void bind_session(const std::string& session_id, bool direct) {}
    bool busy() const { return false; }
    bool saves_to_downloads() const { return false; }
};

namespace transport226 {
class RelayQueue {
public:
    void release() {}
    void stop() {}
};
}  // namespace transport226

namespace status227 {
class Reporter {
public:
    void release() {}
    void stop() {}
};
}  // namespace status227

}  // namespace qor::direct::files

// One file.cancel.request of the bound session.
struct FileCancelRequest {
    std::string transferId;
    std::string commandId;
};

// "session.started" offers the paced file relay: "fileRelayVersion" 1 at
// "fileRelayBps" 262144, outside a resumed session.
bool file_relay_offered(const qor::Json& session_started);
// The strict schema of one file or folder message for the session. Without
// file transfer in this build every message is refused.
bool validate_file_message(const qor::Json& payload, std::string_view session_id);
// Without file transfer there is nothing to cancel: always false.
bool parse_file_cancel_request(const qor::Json& message, std::string_view session_id, FileCancelRequest& out);
