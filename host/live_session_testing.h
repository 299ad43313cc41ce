// Tests of the host's window side: a HostApp on a registered connection
// cycle with a live, bound session ("op1", "req1", "ses1", serial 7), as the
// network worker leaves it after "session.started".
#pragma once

#include <cstdint>

#include "host/host_app.h"

namespace host_testing {

// Returns the connection generation it began.
inline std::uint64_t bind_live_session(HostApp& app) {
    const std::uint64_t generation = app.connection_gate.begin_generation();
    app.connection_gate.record_register_sent(generation, true);
    app.connection_generation = generation;
    app.binding.begin_request("op1", true);
    app.binding.bind_request("op1", "req1");
    app.binding.bind_session("op1", "req1", "ses1");
    app.binding.confirm_session("ses1", "req1");
    app.session_serial = 7;
    app.session_live = true;
    return generation;
}

}  // namespace host_testing
