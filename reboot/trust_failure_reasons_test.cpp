#include "reboot/trust_failure_reasons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qor::host::reboot::root229 {
namespace {

TEST(TrustFailureReasons, EveryCodeHasOneNameInEachFamily) {
    std::set<std::string> seen;
    for (std::uint32_t code = 2; code <= kReasonCount; ++code) {
        const std::string root = reason_name(code, CheckMode::root);
        const std::string peer = reason_name(code, CheckMode::service_peer);
        EXPECT_EQ(root.rfind("resume_root_check_", 0), 0u);
        EXPECT_EQ(peer, "resume_service_peer_" + root.substr(18));
        EXPECT_TRUE(seen.insert(root).second) << root;
    }
    struct Case {
        std::uint32_t code;
        CheckMode mode;
        const char* name;
    } cases[] = {
        {0, CheckMode::none, "resume_root_check_unexpected"},
        {1, CheckMode::service_peer, "resume_service_peer_unexpected"},
        {59, CheckMode::root, "resume_root_check_unexpected"},
        {0xFFFFFFFF, CheckMode::service_peer, "resume_service_peer_unexpected"},
        {21, CheckMode::service_peer, "resume_service_peer_pipe_server_session"},
        {21, CheckMode::root, "resume_root_check_pipe_server_session"},
        {27, CheckMode::candidate, "resume_root_check_service_config_fields"},
        {40, CheckMode::publish, "resume_root_check_origin_read"},
        {53, CheckMode::root_binding, "resume_root_check_allocation"},
        {58, CheckMode::root, "resume_root_check_trusted_sid_parse"},
    };
    for (const Case& c : cases) EXPECT_STREQ(reason_name(c.code, c.mode), c.name) << c.code;
    // Names are static: the same pointer every time.
    EXPECT_EQ(reason_name(30, CheckMode::root), reason_name(30, CheckMode::root));
}

TEST(TrustFailureReasons, FileCheckStagesKeepTheirOwnErrorOrBecomePolicy) {
    struct Case {
        std::uint32_t stage, error;
        Reason fallback;
        Failure expected;
    } cases[] = {
        {1, 2, Reason::origin_read, {40, 2}},
        {1, 5, Reason::image_protection, {14, 5}},
        {2, 6, Reason::image_protection, {6, 6}},
        {3, 0, Reason::image_protection, {14, 1338}},
        {4, 87, Reason::origin_read, {10, 87}},
        {5, 1, Reason::origin_read, {55, 1}},
        {6, 5, Reason::origin_read, {40, 1338}},
        {7, 1336, Reason::image_protection, {12, 1336}},
        {8, 6, Reason::origin_read, {56, 6}},
        {9, 13, Reason::origin_read, {40, 1338}},
        {10, 23, Reason::origin_read, {57, 23}},
        {11, 38, Reason::origin_read, {40, 1338}},
        {0, 0, Reason::image_protection, {14, 1338}},
    };
    for (const Case& c : cases) {
        const Failure f = failure_from_file_check({c.stage, c.error}, c.fallback);
        EXPECT_EQ(f.reason, c.expected.reason) << "stage " << c.stage;
        EXPECT_EQ(f.win32Error, c.expected.win32Error) << "stage " << c.stage;
    }
}

TEST(TrustFailureReasons, SettleNamesAnUnrecordedFailure) {
    Failure empty;
    EXPECT_EQ(empty.settle(), 1338u);
    EXPECT_EQ(empty.reason, 1u);
    Failure recorded{22, 5};
    EXPECT_EQ(recorded.settle(), 5u);
    EXPECT_EQ(recorded.reason, 22u);
}

}  // namespace
}  // namespace qor::host::reboot::root229
