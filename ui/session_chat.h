// The session chat that HostApp owns: binds to the current support session,
// applies the chat rules (ChatState), hands outgoing envelopes to its outbox
// (server connection only, never the direct path) and shows the small chat
// window "VLNSessionChat211". Everything but the outbox worker runs on the
// UI thread. The conversation lives only in memory and ends with the session.
//
// This header needs no windows.h: window types are named by their tags, so
// the portable rule engine (apply_incoming) builds and is tested natively.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "ui/chat_state.h"

struct HWND__;
struct tagMSG;

namespace qor {
class Connection;
}
namespace qor::diagnostics {
class Recorder;
}

namespace qor::chat211 {

class SessionChat {
public:
    // Milliseconds of a monotonic clock; GetTickCount64 unless given.
    using Clock = std::function<std::uint64_t()>;
    // Receives each envelope instead of the outbox; the answer is the send's.
    using TestSink = std::function<bool(const Json& envelope)>;

    // role 0 is the host (customer side), 1 the operator side. Starts the
    // outbox worker; throws std::system_error when it cannot.
    explicit SessionChat(int role = 0);
    SessionChat(int role, Clock clock);
    ~SessionChat();
    SessionChat(const SessionChat&) = delete;
    SessionChat& operator=(const SessionChat&) = delete;

    // Binds to the session of `stamp` with the server connection it runs on.
    // The same binding and connection again only says hello when asked to
    // and not yet connected; anything else starts a new, empty conversation.
    void attach(const SessionStamp& stamp, std::shared_ptr<Connection> connection, bool say_hello);
    // The host core's snapshot names the binding by its connection
    // generation; it serves as the binding's serial.
    void attach(const SessionSnapshot& snapshot, std::shared_ptr<Connection> connection, bool say_hello);
    // Ends the binding: nothing queued is sent any more and the texts are
    // cleared.
    void detach();
    // Both sides completed the handshake for the bound session.
    bool ready() const;
    bool attached() const;
    // An inbound control payload for the session of `stamp`; anything that
    // is not a chat payload of the bound session is ignored.
    void on_payload(const Json& payload, const SessionStamp& stamp);
    void on_payload(const Json& payload, const SessionSnapshot& snapshot);
    // Creates the window when needed and shows it; with activate it takes
    // the foreground and puts the focus in the input box.
    void show(HWND__* owner, bool activate);
    // detach, then destroy the window (shut-down).
    void close();
    // Dialog navigation of the chat window; true when the message was used.
    bool pre_translate(const tagMSG* message);
    // Where an exception that reaches the chat window's procedure is
    // recorded (not owned; none by default).
    void set_failure_recorder(diagnostics::Recorder* recorder);

    // The chat self-test's hook: envelopes go to the sink, and the window is
    // never shown or flashed.
    void set_test_sink(TestSink sink);

    // The message rules for one received message, shared by both roles.
    static ChatApplyResult apply_incoming(ChatState& state, const Message& message, std::uint64_t now);

    // For checks of the window: its handle (null before the first show) and
    // the state it renders.
    HWND__* window() const;
    const ChatState& state() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qor::chat211
