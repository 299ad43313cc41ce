// The control-state reset between sessions: nothing a session learnt about
// the broker or the customer's confirmation carries into the next one.
#include <gtest/gtest.h>

#include "host/host_app.h"

namespace {

TEST(ControlStateReset, ForgetsTheBrokerAndTheLocalConfirmation) {
    HostApp app(nullptr, std::nullopt, nullptr);
    app.uac_helper_connected = true;
    app.input_restricted = true;
    app.local_confirmation = true;
    app.reset_control_state();
    EXPECT_FALSE(app.uac_helper_connected.load());
    EXPECT_FALSE(app.input_restricted.load()) << "a refusal of the last session would hide the next one's recovery";
    EXPECT_FALSE(app.local_confirmation.load());
}

}  // namespace
