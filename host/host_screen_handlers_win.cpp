// The two control-channel features that the dispatcher hands to the UI
// thread: the operator's answer to the end-support prompt and the support
// tools.
#include "host/host_app.h"

#include <commctrl.h>

#include "foundation/session_codecs.h"
#include "screen/control_dispatch_host_win.h"
#include "screen/input_win.h"

void HostApp::apply_support_end_decision(const qor::Json& payload, const SessionStamp& stamp) {
    const std::optional<qor::EndDecision209> decision = qor::parse_end_decision209(payload);
    if (!decision || !end_prompt_open || !open_prompt_snapshot || local_confirmation.load() ||
        decision->promptId != end_prompt_id || decision->requestId != stamp.requestId ||
        decision->sessionId != stamp.sessionId) {
        return;
    }
    {
        std::lock_guard lock(binding_mutex);
        if (!is_stamp_current(*open_prompt_snapshot, true)) return;
    }
    {
        // The operator answers only for the picture it is looking at.
        std::lock_guard lock(screen_state_mutex);
        if (!qor::host_input_allowed(*this, payload, capture_state.epoch, stamp) || qor::foreground_is_elevated()) {
            return;
        }
    }
    if (end_prompt_window && IsWindow(end_prompt_window)) {
        SendMessageW(end_prompt_window, TDM_CLICK_BUTTON, decision->decision == "end" ? IDYES : IDNO, 0);
    }
}

void HostApp::handle_support_tools230(const qor::Json& payload, const SessionStamp& stamp) {
    qor::handle_host_support_tools230(*this, payload, stamp);
}
