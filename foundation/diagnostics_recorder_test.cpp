#include "foundation/diagnostics_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/diagnostics_uploader_testing.h"

namespace {

using qor::Json;
using namespace qor::diagnostics;
using qor::diagnostics::testing::GatedUploader;

// Ids in the valid form, numbered so a test can tell two reports apart.
ReportIdSource numbered_ids() {
    auto next = std::make_shared<int>(0);
    return [next] {
        char drawn[33];
        std::snprintf(drawn, sizeof(drawn), "%032x", ++*next);
        return format_report_id(drawn);
    };
}

std::string id_of(const std::optional<Json>& report) { return report ? report->get("reportId").string_or({}) : ""; }

// Polls until the upload result is collected (the upload thread needs a
// moment to end after the uploader returns).
std::int32_t wait_for_result(Recorder& recorder) {
    for (int i = 0; i < 500; ++i) {
        recorder.poll_upload();
        if (recorder.upload_state() != 1) return recorder.upload_state();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return recorder.upload_state();
}

TEST(DiagnosticsRecorder, ReportsTheLastFailure) {
    Recorder recorder("host", nullptr, numbered_ids());
    EXPECT_FALSE(recorder.prepare_report());

    recorder.record_failure(FailureCode::connect_failed, 3);
    auto report = recorder.prepare_report();
    ASSERT_TRUE(report);
    EXPECT_TRUE(is_valid_report(*report));
    EXPECT_EQ(report->get("code").string_or({}), "connect_failed");
    EXPECT_EQ(report->get("stage").string_or({}), "tcp");
    EXPECT_EQ(report->get("nativeError").number_or(-1), 0);
    EXPECT_EQ(report->get("role").string_or({}), "host");

    recorder.record_failure(FailureCode::connect_failed, 7);
    EXPECT_EQ(recorder.prepare_report()->get("stage").string_or({}), "connection");

    recorder.record_native_failure(FailureCode::request_failed, 5);
    report = recorder.prepare_report();
    EXPECT_EQ(report->get("code").string_or({}), "request_failed");
    EXPECT_EQ(report->get("stage").string_or({}), "request");
    EXPECT_EQ(report->get("nativeError").number_or(-1), 5);

    recorder.record_failure(FailureCode::send_failed, 0);
    report = recorder.prepare_report();
    EXPECT_EQ(report->get("code").string_or({}), "send_failed");
    EXPECT_EQ(report->get("nativeError").number_or(-1), 0);

    recorder.record_failure(static_cast<FailureCode>(9), 4);
    recorder.record_native_failure(static_cast<FailureCode>(100), 4);
    EXPECT_EQ(recorder.prepare_report()->get("code").string_or({}), "send_failed");
}

TEST(DiagnosticsRecorder, OutOfRangeCodeBeforeAnyFailureRecordsNothing) {
    Recorder recorder("host", nullptr, numbered_ids());
    recorder.record_failure(static_cast<FailureCode>(9), 0);
    EXPECT_FALSE(recorder.prepare_report());
}

TEST(DiagnosticsRecorder, AnyOtherRoleIsViewer) {
    for (const char* role : {"viewer", "Host", "host ", "", "operator"}) {
        Recorder recorder(role, nullptr, numbered_ids());
        EXPECT_EQ(recorder.role(), "viewer");
        recorder.record_failure(FailureCode::udp_failed, 0);
        const auto report = recorder.prepare_report();
        ASSERT_TRUE(report);
        EXPECT_EQ(report->get("version").string_or({}), "2.3.6");
        EXPECT_TRUE(is_valid_report(*report));
    }
}

TEST(DiagnosticsRecorder, OnlyTheNewestReportIsPending) {
    Recorder recorder("host", nullptr, numbered_ids());
    recorder.record_failure(FailureCode::capture_failed, 0);
    const std::string first = id_of(recorder.prepare_report());
    const std::string second = id_of(recorder.prepare_report());
    EXPECT_NE(first, second);
    // The first is no longer pending: discarding or sending it does nothing.
    recorder.discard_report(first);
    EXPECT_FALSE(recorder.start_upload(first));
    recorder.discard_report("another");
    // The second is still there: a start takes it (and drops it, no uploader).
    EXPECT_FALSE(recorder.start_upload(second));
    EXPECT_EQ(recorder.upload_state(), 0);
    // Now gone: a second start finds nothing, and a discard of it is harmless.
    EXPECT_FALSE(recorder.start_upload(second));
    recorder.discard_report(second);
    // The failure itself stays recorded.
    EXPECT_TRUE(recorder.prepare_report());
}

TEST(DiagnosticsRecorder, DiscardDropsOnlyTheMatchingReport) {
    auto uploader = std::make_shared<GatedUploader>(0);
    Recorder recorder("host", uploader, numbered_ids());
    recorder.record_failure(FailureCode::worker_failed, 0);
    const std::string id = id_of(recorder.prepare_report());
    recorder.discard_report(id + "x");
    recorder.discard_report(id);
    EXPECT_FALSE(recorder.start_upload(id));
    EXPECT_EQ(recorder.upload_state(), 0);
}

TEST(DiagnosticsRecorder, ReportIdFailureGivesNoReport) {
    Recorder recorder("host", nullptr, []() -> std::string { throw std::runtime_error("no random"); });
    recorder.record_failure(FailureCode::send_failed, 0);
    EXPECT_FALSE(recorder.prepare_report());
    // The mutex was released.
    recorder.record_failure(FailureCode::udp_failed, 0);
    EXPECT_EQ(recorder.upload_state(), 0);
}

struct UploadCase {
    UploadResult result;
    bool throws;
    std::int32_t final_state;
};

class DiagnosticsUpload : public ::testing::TestWithParam<UploadCase> {};

TEST_P(DiagnosticsUpload, RunsOnceAndIsCollectedByPolling) {
    const UploadCase c = GetParam();
    auto uploader = std::make_shared<GatedUploader>(c.result, c.throws);
    Recorder recorder("host", uploader, numbered_ids());
    recorder.record_failure(FailureCode::receive_failed, 2);
    const auto report = recorder.prepare_report();
    ASSERT_TRUE(recorder.start_upload(id_of(report)));
    EXPECT_EQ(recorder.upload_state(), 1);

    // While the result is held, no new report can be prepared or sent, and
    // polling does not wait for the upload.
    EXPECT_FALSE(recorder.prepare_report());
    EXPECT_FALSE(recorder.start_upload(id_of(report)));
    const auto before = std::chrono::steady_clock::now();
    recorder.poll_upload();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(recorder.upload_state(), 1);

    uploader->open();
    EXPECT_EQ(wait_for_result(recorder), c.final_state);
    EXPECT_EQ(uploader->received(), *report);
    // The state stays until the next upload starts; a new report is possible.
    recorder.poll_upload();
    EXPECT_EQ(recorder.upload_state(), c.final_state);
    EXPECT_TRUE(recorder.prepare_report());
}

INSTANTIATE_TEST_SUITE_P(Results, DiagnosticsUpload,
                         ::testing::Values(UploadCase{0, false, 2}, UploadCase{1, false, 3}, UploadCase{503, false, 3},
                                           UploadCase{-1, false, 3}, UploadCase{0, true, 3}));

TEST(DiagnosticsRecorder, RecordingFromManyThreadsKeepsOneWholeFailure) {
    Recorder recorder("host", nullptr, numbered_ids());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&recorder, t] {
            for (int i = 0; i < 500; ++i) {
                if (t % 2) {
                    recorder.record_native_failure(FailureCode::request_failed, 5);
                } else {
                    recorder.record_failure(FailureCode::connect_failed, 4);
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        const auto report = recorder.prepare_report();
        if (report) {
            EXPECT_TRUE(is_valid_report(*report));
        }
    }
    for (auto& t : threads) t.join();
    const auto report = recorder.prepare_report();
    ASSERT_TRUE(report);
    // Never a mix of the two failures.
    const std::string code = report->get("code").string_or({});
    EXPECT_EQ(report->get("nativeError").number_or(-1), code == "request_failed" ? 5 : 0);
    EXPECT_EQ(report->get("stage").string_or({}), code == "request_failed" ? "request" : "tls");
}

}  // namespace
