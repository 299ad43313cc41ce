// File and folder transfer as the host core holds it. This build has no file
// transfer yet: the engine is never made, and the queues hold nothing.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/json.h"

namespace qor::direct::files {

class Transfer {
public:
    void handle_message(HWND owner, const qor::Json& message, bool direct, int last) {}
    void cancel_all(bool notify_peer) {}
    void bind_session(const std::string& session_id, bool direct) {}
    bool busy() const { return false; }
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
