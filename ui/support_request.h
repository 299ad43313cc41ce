// The customer's support request: a confirmation ticket that carries what was
// seen at the click through the modal question, and the messages sent. A
// click becomes a request only when nothing relevant changed in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "host/session_binding.h"
#include "ui/operator_list.h"

namespace qor::host::confirmation {

// One ticket: its id and the request state and operator seen at the click.
struct Prompt {
    std::uint64_t ticket = 0;
    RequestState state;
    OperatorSelection selection;
};

// At most one armed Prompt at a time; ticket ids grow for the life of the
// run and are never reused. UI thread only.
class Gate {
public:
    // No Prompt (nothing changes) while one is armed, for registration
    // generation 0, a state that cannot request, an operator that is not
    // available or lacks an id or a name.
    std::optional<Prompt> arm(const RequestState& state, const OperatorSelection& selection);
    // Disarms the Gate when `ticket` is the armed one; the operator only when
    // accepted and both the state and the operator are exactly as at the click.
    std::optional<OperatorSelection> take(std::uint64_t ticket, const RequestState& state_now,
                                          const OperatorSelection& operator_now, bool accepted);
    bool armed() const { return armed_; }
    std::uint64_t counter() const { return counter_; }

private:
    std::uint64_t counter_ = 0;
    Prompt prompt_;
    bool armed_ = false;
};

}  // namespace qor::host::confirmation

// The operator's name followed by the fixed consent text of the question.
std::wstring support_request_prompt_text(std::wstring_view operator_name);

// {"type":"host.request","operatorId","consent":true}
qor::Json build_host_request(std::string_view operator_id);
// {"type":"host.operators.list"}
qor::Json build_operator_list_request();
