#include "uac/process_trust.h"

#include <gtest/gtest.h>

namespace qor::uac {
namespace {

TokenFacts admin_token() {
    TokenFacts token;
    token.user = sd::parse_sid_text("S-1-5-21-1-2-3-1001");
    token.elevated = true;
    token.integrity_label = sd::parse_sid_text("S-1-16-12288");
    token.administrators_attributes = kGroupEnabled | 0x1 | 0x2;
    return token;
}

TEST(ProcessTrust, ElevatedAdministrator) {
    EXPECT_TRUE(is_elevated_administrator(admin_token()));
    TokenFacts system = admin_token();
    system.integrity_label = sd::parse_sid_text("S-1-16-16384");
    EXPECT_TRUE(is_elevated_administrator(system));

    TokenFacts medium = admin_token();
    medium.integrity_label = sd::parse_sid_text("S-1-16-8192");
    EXPECT_FALSE(is_elevated_administrator(medium));
    TokenFacts deny_only = admin_token();
    deny_only.administrators_attributes = kGroupEnabled | kGroupUseForDenyOnly;
    EXPECT_FALSE(is_elevated_administrator(deny_only));
    TokenFacts disabled = admin_token();
    disabled.administrators_attributes = 0x1;
    EXPECT_FALSE(is_elevated_administrator(disabled));
    TokenFacts no_group = admin_token();
    no_group.administrators_attributes.reset();
    EXPECT_FALSE(is_elevated_administrator(no_group));
    TokenFacts not_elevated = admin_token();
    not_elevated.elevated = false;
    EXPECT_FALSE(is_elevated_administrator(not_elevated));
    TokenFacts no_label = admin_token();
    no_label.integrity_label.reset();
    EXPECT_FALSE(is_elevated_administrator(no_label));

    EXPECT_FALSE(is_local_system(admin_token()));
    TokenFacts service;
    service.user = sd::local_system_sid();
    EXPECT_TRUE(is_local_system(service));
}

TEST(ProcessTrust, UsableSession) {
    struct Case {
        bool queried;
        std::uint32_t error;
        SessionInfo info;
        bool usable;
        const char* reason;
        std::uint32_t win32_error;
    } cases[] = {
        {true, 0, {232, 1, 0, 1}, true, "", 0},
        {true, 0, {240, 1, 0, 0}, false, "session_locked", 0},
        {true, 0, {232, 1, 4, 1}, false, "session_inactive", 0},  // disconnected
        {true, 0, {232, 1, 0, -1}, false, "session_query_failed", 13},
        {true, 0, {231, 1, 0, 1}, false, "session_query_failed", 13},
        {true, 0, {232, 2, 0, 1}, false, "session_query_failed", 13},
        {false, 7022, {}, false, "session_query_failed", 7022},
    };
    for (const Case& c : cases) {
        Failure failure;
        EXPECT_EQ(session_usable_from(c.queried, c.error, c.info, &failure), c.usable);
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(failure.win32_error, c.win32_error);
    }
}

}  // namespace
}  // namespace qor::uac
