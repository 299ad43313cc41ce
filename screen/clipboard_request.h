// The operator's clipboard requests: copy presses Ctrl+C on the customer's
// desktop and returns what lands in the clipboard, get returns what it
// holds, paste puts the operator's text there and presses Ctrl+V. Every
// step is tied to the running picture through the input gate, so no
// clipboard content leaves the PC for a stale or foreign request.
#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "screen/control_dispatch_host.h"

namespace qor {

inline constexpr std::size_t kClipboardTokenMaxBytes = 64;
inline constexpr std::size_t kClipboardTextMaxBytes = 65536;

// {"kind":"clipboard.ready","version":1,"token"} with the first 64 bytes
// of the request's token (empty when it has none).
Json clipboard_ready_answer(const Json& hello);

// A request token is 1..64 bytes; requests with any other are not answered.
bool is_clipboard_token(std::string_view token) noexcept;

// "clipboard.copy", "clipboard.get" or "clipboard.paste". Runs on the
// delivering thread and waits there (about 1.6 s at most, for a copy).
void handle_clipboard_request(ControlHost& host, const Json& payload, const SessionStamp& stamp);

}  // namespace qor
