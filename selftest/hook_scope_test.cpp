#include "selftest/hook_scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

TEST(HookScope, EmptiesEveryHookOnReturnAndOnThrow) {
    std::function<int()> a;
    std::function<void(int)> b;
    const auto run = [&](bool fail) {
        HookScope scope(a, b);
        a = [] { return 1; };
        b = [](int) {};
        if (fail) throw std::runtime_error("check failed");
    };
    run(false);
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_THROW(run(true), std::runtime_error);
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
}
