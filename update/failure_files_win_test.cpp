// Run by the update_win_server_tests entry, which gives the tests a Wine
// prefix of their own (they write the user's update state folder).
#include "update/failure_files_win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "update/failure_holder.h"
#include "update/scratch_folder_testing.h"
#include "update/security_access_testing.h"
#include "update/status_holder.h"
#include "update/outcome_testing.h"
#include "update/update_failure.h"
#include "update/update_files_win.h"
#include "update/update_pipes_win.h"
#include "update/update_roles.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::read_test_file;
using testing::write_test_file;

using testing::outcome;

class UpdateServerFailureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("VLN_TEST_API_PORT")) GTEST_SKIP() << "needs run-update-tests.sh";
        root_ = std::wstring(parent_of(parent_of(parent_of(state_folder("host", nullptr))))) +
                L"\\VelnorRemoteSupportUpdates";
        testing::remove_tree(root_);
        scratch_.emplace();
        sid_ = testing::current_user_sid();
        staging_ = create_staging_folder("host", sid_, to_utf8(random_nonce()));
    }
    void TearDown() override {
        if (!root_.empty()) testing::remove_tree(root_);
    }
    std::wstring last_failure_path() const { return state_folder("host", nullptr) + L"\\last-failure.json"; }

    std::wstring root_;
    std::optional<testing::ScratchFolder> scratch_;  // also where the recorded security lives
    std::wstring sid_;
    std::wstring staging_;
};

TEST_F(UpdateServerFailureFiles, RecordFailurePublishesTheWorkersMatchingRecord) {
    const FailureRecord own{3, 11, 1067, 5, 0, "host", "2.3.9", "2.4.0"};
    const FailureRecord worker{2, 11, 1460, 5, 0, "host", "2.3.9", "2.4.0"};
    const FailureRecord other_target{2, 11, 1460, 5, 0, "host", "2.3.9", "2.4.1"};

    write_failure_files(staging_, other_target, sid_, nullptr);  // another update's worker: ignored
    record_failure(staging_, own);
    EXPECT_EQ(failure_holder().get()->record, own);
    EXPECT_EQ(read_test_file(last_failure_path()), build_failure_record(own).dump());

    write_failure_files(staging_, worker, sid_, nullptr);
    record_failure(staging_, own);
    EXPECT_EQ(failure_holder().get()->record, worker);
    EXPECT_EQ(failure_holder().get()->staging_folder, staging_);
    EXPECT_EQ(read_test_file(staging_ + L"\\failure-parent.json"), build_failure_record(own).dump());
    EXPECT_EQ(read_test_file(last_failure_path()), build_failure_record(worker).dump());
}

TEST_F(UpdateServerFailureFiles, StoreFailureHoldsTheRecordEvenWhenItsFilesCannotBeWritten) {
    const FailureRecord record{1, 2, 12152, 1, 0, "host", "2.3.9", "2.4.0"};
    EXPECT_EQ(outcome([&] { store_failure(staging_ + L"\\not-a-nonce", record); }), "13");
    EXPECT_EQ(failure_holder().get()->record, record);
    store_failure(staging_, record);
    EXPECT_EQ(read_test_file(staging_ + L"\\failure-parent.json"), build_failure_record(record).dump());
    EXPECT_EQ(read_test_file(last_failure_path()), build_failure_record(record).dump());
}

TEST_F(UpdateServerFailureFiles, LastFailureMustFitTheRunningProgram) {
    const std::string good = build_failure_record(FailureRecord{2, 9, 32, 3, 0, "host", "2.3.9", "2.4.0"}).dump();
    const auto edited = [&](const char* from, const char* to) {
        std::string t = good;
        t.replace(t.find(from), std::string(from).size(), to);
        return t;
    };
    struct Case {
        std::string text;
        const char* version;
        const char* result;
    };
    const Case cases[] = {
        {edited("\"schema\":1", "\"schema\":1,\"extra\":0"), "2.3.9", "13"},
        {good, "2.3.8", "13"},                                          // another running version
        {good, "2.4.1", "13"},                                          // a target lower than the running one
        {edited("\"targetVersion\":\"2.4.0\"", "\"targetVersion\":\"\""), "2.3.9", "13"},
        {edited("\"phase\":9", "\"phase\":14"), "2.3.9", "13"},
        {"{", "2.3.9", "13"},
        {good, "2.3.9", "ok"},
    };
    for (const Case& c : cases) {
        write_test_file(last_failure_path(), c.text);
        EXPECT_EQ(outcome([&] { read_last_failure("host", c.version); }), c.result) << c.text << " " << c.version;
    }
    ::DeleteFileW(last_failure_path().c_str());
    EXPECT_EQ(outcome([&] { read_last_failure("host", "2.3.9"); }), "2");
}

TEST_F(UpdateServerFailureFiles, ALoadedLastFailureIsPublished) {
    // Run alone in a process of its own, the holder is empty here and the
    // loaded record becomes the status; later loads keep the first record.
    const FailureRecord record{2, 9, 32, 3, 0, "host", "2.3.9", "2.4.0"};
    write_test_file(last_failure_path(), build_failure_record(record).dump());
    read_last_failure("host", "2.3.9");
    const FailureRecord held = failure_holder().get()->record;
    EXPECT_EQ(native220::current_status(),
              (qor::update231::Status{5, held.phase, held.recovery, held.native_code, 0}));
}

}  // namespace
}  // namespace vlupdate::core220
