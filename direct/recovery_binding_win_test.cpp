// What a recovery binding tells the relay gate of itself: the session it
// was made for and the path epochs the window announced and applied.
#include <gtest/gtest.h>

#include "direct/direct_services.h"

namespace qor::direct {
namespace {

TEST(RecoveryBinding, RelayedPayloadsOnlyForItsSessionAndAppliedEpoch) {
    constexpr std::uint64_t kSerial = 5;
    const struct {
        const char* name;
        bool active;
        std::uint64_t session_count;
        std::uint64_t announced;
        std::uint64_t applied;
        Path path;
        std::uint64_t path_epoch;
        bool allowed;
    } cases[] = {
        {"the window took the relay's epoch", true, kSerial, 3, 3, Path::relay, 3, true},
        {"back on the relay, announced, not yet applied", true, kSerial, 3, 2, Path::relay, 3, false},
        {"applied, the next not yet announced", true, kSerial, 2, 2, Path::relay, 3, false},
        {"an earlier session's binding", true, kSerial - 1, 1, 1, Path::relay, 1, false},
        {"an earlier session's binding at its start", true, kSerial - 1, 1, 0, Path::relay, 1, false},
        {"an earlier session's binding before its start", true, kSerial - 1, 0, 0, Path::closed, 0, false},
        {"retired", false, kSerial, 1, 1, Path::relay, 1, false},
        {"the start under way", true, kSerial, 1, 0, Path::relay, 1, true},
        {"installed, not begun", true, kSerial, 0, 0, Path::closed, 0, true},
    };
    for (const auto& c : cases) {
        RecoveryBinding223 binding;
        binding.active = c.active;
        binding.session_count = c.session_count;
        binding.announced_path_epoch = c.announced;
        binding.applied_path_epoch = c.applied;
        EXPECT_EQ(recovery_allows_relayed_payload(binding.relay_facts(kSerial, c.path, c.path_epoch)), c.allowed)
            << c.name;
    }
}

}  // namespace
}  // namespace qor::direct
