// When a recovery session applies what the server relays.
#include "direct/relay_gate.h"

#include <gtest/gtest.h>

namespace qor::direct {
namespace {

// The rejected rows spoil one fact at a time around the accepted ones. With path epoch 3,
// announced 3 and applied 2, the window has applied an epoch, so the start exemption (applied 0)
// is gone, and 2 is not 3, so the payload is held back.
TEST(RecoveryRelayGate, OnlyTheCurrentRelayOfTheSessionOrItsStart) {
    // active, session current, path, path epoch, announced, applied
    const struct {
        // Printed when the row fails, as the loop gives no other hint of which row it was.
        const char* name;
        // Filled by position, in the field order of RecoveryRelayFacts. The last three values
        // share one integer type, so swapping those fields in the struct would still compile and
        // quietly change what the rows test.
        RecoveryRelayFacts facts;
        bool allowed;
    } cases[] = {
        {"the window took the relay's epoch", {true, true, Path::relay, 3, 3, 3}, true},
        {"the start under way: no epoch applied yet", {true, true, Path::relay, 1, 0, 0}, true},
        {"the start under way, its first epoch announced", {true, true, Path::relay, 1, 1, 0}, true},
        {"back on the relay, not yet applied by the window", {true, true, Path::relay, 3, 3, 2}, false},
        {"back on the relay, not yet announced", {true, true, Path::relay, 3, 2, 2}, false},
        {"announced ahead of the recovery's epoch", {true, true, Path::relay, 3, 4, 3}, false},
        {"direct", {true, true, Path::direct, 2, 2, 2}, false},
        {"direct while the start is under way", {true, true, Path::direct, 2, 1, 0}, false},
        {"negotiating", {true, true, Path::negotiating, 1, 1, 1}, false},
        {"installed, not begun", {true, true, Path::closed, 0, 0, 0}, true},
        {"begun between the reads of its epoch and the rest", {true, true, Path::relay, 0, 1, 0}, true},
        {"inactive binding before the start", {false, true, Path::closed, 0, 0, 0}, false},
        {"an earlier session's binding before its start", {true, false, Path::closed, 0, 0, 0}, false},
        {"inactive binding", {false, true, Path::relay, 1, 1, 1}, false},
        {"inactive binding at the start", {false, true, Path::relay, 1, 0, 0}, false},
        {"an earlier session's binding", {true, false, Path::relay, 1, 1, 1}, false},
        {"an earlier session's binding at its start", {true, false, Path::relay, 1, 0, 0}, false},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows.
    for (const auto& c : cases) EXPECT_EQ(recovery_allows_relayed_payload(c.facts), c.allowed) << c.name;
}

}  // namespace
}  // namespace qor::direct
