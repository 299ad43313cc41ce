// The session chat as the host core holds it. The chat window and its
// outbox are not part of this build yet: the component binds to a session
// and reports "not ready", so the chat button stays disabled.
#pragma once

#include <memory>
#include <optional>

#include "foundation/json.h"
#include "host/session_binding.h"

namespace qor {
class Connection;
}

namespace qor::chat211 {

class SessionChat {
public:
    // role 0 is the host.
    explicit SessionChat(int role = 0) : role_(role) {}
    SessionChat(const SessionChat&) = delete;
    SessionChat& operator=(const SessionChat&) = delete;

    void attach(const SessionSnapshot& stamp, std::shared_ptr<qor::Connection> connection, bool say_hello) {
        attached_ = stamp;
    }
    void detach() { attached_.reset(); }
    void on_payload(const qor::Json& payload, const SessionSnapshot& stamp) {}
    bool ready() const { return false; }
    bool attached() const { return attached_.has_value(); }

private:
    int role_;
    std::optional<SessionSnapshot> attached_;
};

}  // namespace qor::chat211
