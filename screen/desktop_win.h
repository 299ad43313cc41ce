// Which desktop and session the calling thread may capture.
#pragma once

namespace qor {

// The calling thread's desktop is the input desktop (names equal, exact
// comparison). *is_default, when given, says whether that desktop is
// "Default" (the normal desktop, not the secure desktop).
bool probe_input_desktop(bool* is_default);

// An RDP session: SM_REMOTESESSION, or the session's client protocol is RDP.
bool is_remote_session();

// The thread is on the input desktop "Default" of a local session.
bool input_desktop_is_normal();

}  // namespace qor
