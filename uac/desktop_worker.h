// The desktop worker ("--uac-worker <pipe>"): LocalSystem in the customer's
// session, started by the broker for one host connection. Each request runs
// on a fresh thread bound to the current input desktop, which must be
// "Default", or "Winlogon" while the system's consent prompt runs in this
// session; everything else is blocked. It captures a monitor as JPEG,
// prepares Ctrl+Alt+Del, or injects keyboard and mouse input, and answers
// every request with one reply. Exit codes: 0 when the pipe ended, 5 when the
// image, account, session, pipe name or server fails its check, else the
// error of opening the pipe.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "uac/broker_protocol.h"
#include "uac/broker_seams.h"

namespace qor::uac {

struct WorkerState {
    std::array<bool, 256> key_down{};
    std::array<bool, 256> key_extended{};
    std::array<bool, 3> button_down{};  // left, right, middle
    std::wstring desktop;
};

enum class DesktopKind { normal = 0, uac = 1, blocked = 2 };

// What a request runs against: its session, the seams, its failure slot.
struct DesktopContext {
    std::uint32_t session = 0;
    BrokerSeams& seams;
};

std::uint32_t run_worker(std::wstring_view worker_pipe_name, BrokerSeams& seams);

Json run_desktop_request(const Json& request, WorkerState& state, const DesktopContext& context);
Json desktop_request(const Json& request, WorkerState& state, const DesktopContext& context, HDESK& desktop);

std::wstring desktop_name(HDESK desktop, Failure* failure);
DesktopKind classify_desktop(std::wstring_view name, const DesktopContext& context, Failure* failure);
bool input_desktop_unchanged(std::wstring_view expected, const DesktopContext& context, Failure* failure);
bool rdp_pointer_requested(const Json& request, DesktopKind kind);

// The consent prompt runs in the calling process's session (not session 0).
bool consent_prompt_in_current_session(DesktopProbe& probe);

// The input request on the bound desktop ("input"); in worker_input_win.cpp.
Json run_input_request(const Json& request, WorkerState& state, const DesktopContext& context,
                       std::wstring_view desktop, const char* desktop_text);
// Releases every key and button the state still holds while `guard` holds.
bool release_held_keys(WorkerState& state, const std::function<bool()>& guard, Failure* failure);

}  // namespace qor::uac
