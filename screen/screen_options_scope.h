// The one session whose screen options may be changed, with the pointer
// option it chose. Guarded by HostApp::screen_state_mutex.
#pragma once

#include <cstdint>
#include <string>

namespace qor {

struct ScreenOptionsScope {
    std::string sessionId;
    std::uint64_t session_serial = 0;
    bool rdpPointer = false;

    // Clears the scope, then names the session when both parts are set: the
    // pointer option starts off for every session.
    void bind(const std::string& session_id, std::uint64_t serial) {
        clear();
        if (session_id.empty() || serial == 0) return;
        sessionId = session_id;
        session_serial = serial;
    }
    void clear() {
        sessionId.clear();
        session_serial = 0;
        rdpPointer = false;
    }
};

}  // namespace qor
