#include "selftest/layout_self_checks.h"

#include <gtest/gtest.h>

TEST(LayoutSelfChecks, PassOnTheRulesOfThisBuild) {
    EXPECT_TRUE(window_scale_self_check());
    EXPECT_TRUE(session_binding_self_check());
    EXPECT_TRUE(operator_list_self_check());
}
