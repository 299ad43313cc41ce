// The last failure of this run and at most one report prepared from it.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/diagnostics_report.h"
#include "foundation/json.h"

namespace qor::diagnostics {

// 0: the server accepted the report; anything else: reception not confirmed
// (1 when the uploader threw).
using UploadResult = std::int32_t;

// Performs one whole transmission and may block. This build has none.
class Uploader {
public:
    virtual ~Uploader() = default;
    virtual UploadResult upload(const qor::Json& report) = 0;
};

// Makes the id of each new report. The default draws from the system
// generator (Windows build); tests give their own.
using ReportIdSource = std::function<std::string()>;

class Recorder {
public:
    Recorder(std::string role, std::shared_ptr<Uploader> uploader, ReportIdSource new_id = new_report_id);
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A later failure always replaces an earlier one; codes above 8 are
    // ignored.
    void record_failure(FailureCode code, int detail);
    void record_native_failure(FailureCode code, std::uint32_t native_error);

    // A copy of the new pending report; empty before any failure, while an
    // upload's result is not yet collected, or when building it failed.
    std::optional<qor::Json> prepare_report();
    void discard_report(std::string_view report_id);
    // True when an upload thread was started for the pending report with this
    // id. The report leaves the pending slot either way once the id matches.
    bool start_upload(std::string_view report_id);
    // Collects a finished upload's result without waiting.
    void poll_upload();
    // 0 nothing sent, 1 upload running, 2 accepted, 3 not confirmed.
    std::int32_t upload_state();

    bool has_uploader() const noexcept { return uploader_ != nullptr; }
    const std::string& role() const noexcept { return role_; }

private:
    static void run_upload(std::promise<UploadResult> promise, std::shared_ptr<Uploader> uploader,
                           qor::Json report);

    const std::string role_;
    std::mutex mutex_;  // guards every member below
    const std::shared_ptr<Uploader> uploader_;
    FailureCode code_ = FailureCode::connect_failed;
    std::int32_t detail_ = 0;
    std::uint32_t native_error_ = 0;
    bool has_failure_ = false;
    std::optional<qor::Json> pending_;
    std::future<UploadResult> upload_;  // held while valid()
    std::int32_t upload_state_ = 0;
    const ReportIdSource new_id_;
};

}  // namespace qor::diagnostics
