#include "update/status_holder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "update/failure_holder.h"

namespace vlupdate::core220 {
namespace {

using qor::update231::Status;

TEST(StatusHolder, StoresWhatTheRulesAcceptAndZerosForTheRest) {
    struct Case {
        Status in;
        bool kept;
    };
    const Case cases[] = {
        {{2, 1, 0, 0, 0}, true},        {{3, 1, 0, 0, 200}, true},    {{3, 1, 0, 0, 404}, false},
        {{4, 1, 0, 0, 404}, true},      {{4, 1, 0, 0, 200}, false},   {{5, 3, 1, 13, 200}, true},
        {{5, 3, 0, 13, 200}, false},    {{5, 3, 1, 0, 200}, false},   {{5, 0, 1, 13, 0}, false},
        {{6, 7, 0, 0, 200}, true},      {{7, 11, 0, 0, 0}, true},     {{8, 11, 0, 0, 0}, true},
        {{9, 11, 5, 1067, 0}, true},    {{9, 11, 5, 0, 0}, true},     {{9, 11, 5, 13, 200}, false},
        {{10, 0, 0, 0, 0}, false},
    };
    StatusHolder holder;
    for (const Case& c : cases) {
        holder.set(Status{6, 7, 0, 0, 200});  // something else first, so a refusal shows as a reset
        holder.set(c.in);
        EXPECT_EQ(holder.get(), c.kept ? c.in : Status{}) << c.in.kind << "/" << c.in.phase << "/" << c.in.http_status;
    }
}

TEST(StatusHolder, ProcessHolderStartsEmpty) {
    EXPECT_EQ(native220::current_status(), Status{});
}

TEST(StatusHolder, ReadersNeverSeeAMixOfTwoRecords) {
    StatusHolder holder;
    const Status a{5, 3, 1, 13, 200};
    const Status b{9, 11, 5, 1067, 0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) holder.set(i % 2 ? a : b);
    });
    for (int i = 0; i < 20000; ++i) {
        const Status seen = holder.get();
        ASSERT_TRUE(seen == a || seen == b || seen == Status{});
    }
    writer.join();
}

TEST(FailureHolder, HoldsTheFirstLoadedButEveryRecordedOne) {
    FailureHolder holder;
    const FailureRecord first{1, 2, 12152, 1, 0, "host", "2.3.9", "2.4.0"};
    const FailureRecord second{3, 11, 1067, 5, 0, "host", "2.3.9", "2.4.0"};
    EXPECT_FALSE(holder.get());
    EXPECT_TRUE(holder.hold_if_empty(first, L""));
    EXPECT_FALSE(holder.hold_if_empty(second, L"x"));
    EXPECT_EQ(holder.get()->record, first);
    holder.hold(second, L"folder");
    EXPECT_EQ(holder.get()->record, second);
    EXPECT_EQ(holder.get()->staging_folder, L"folder");
}

}  // namespace
}  // namespace vlupdate::core220
