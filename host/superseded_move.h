// Relayed cursor moves the network worker need not apply: a "mouse.move" on
// the "control" relay that a newer one of the same session, for the same
// picture, already received on the connection follows at once. Only the
// cursor's position is at stake (a move sets it, nothing else), so applying
// the newer alone leaves the desktop where applying both would; when the
// operator's moves come faster than the customer's PC can set the cursor,
// the link keeps up with the newest instead of falling behind.
#pragma once

#include "foundation/json.h"

namespace qor::host {

// True when `message`, a server line, is a relayed "mouse.move" that nothing
// but the cursor position rides on: only such a move can give way.
bool is_bare_relayed_move(const Json& message) noexcept;

// True when `older`, a server line, is a relayed "mouse.move" that nothing
// but the cursor position rides on, and `newer`, the line received right
// after it, is a relayed "mouse.move" of the same session and picture (the
// same capture token and expected desktop).
bool move_superseded_by(const Json& older, const Json& newer) noexcept;

}  // namespace qor::host
