#include "foundation/diagnostics_recorder.h"

#include <chrono>
#include <memory>
#include <utility>

#include "foundation/detached_thread.h"

namespace qor::diagnostics {

namespace {
constexpr std::uint32_t kLastCode = static_cast<std::uint32_t>(FailureCode::worker_failed);
}

Recorder::Recorder(std::string role, std::shared_ptr<Uploader> uploader, ReportIdSource new_id)
    : role_(role == "host" ? "host" : "viewer"), uploader_(std::move(uploader)), new_id_(std::move(new_id)) {}

void Recorder::record_failure(FailureCode code, int detail) {
    if (static_cast<std::uint32_t>(code) > kLastCode) return;
    std::lock_guard lock(mutex_);
    code_ = code;
    detail_ = detail;
    native_error_ = 0;
    has_failure_ = true;
}

void Recorder::record_native_failure(FailureCode code, std::uint32_t native_error) {
    if (static_cast<std::uint32_t>(code) > kLastCode) return;
    std::lock_guard lock(mutex_);
    code_ = code;
    detail_ = 0;
    native_error_ = native_error;
    has_failure_ = true;
}

std::optional<qor::Json> Recorder::prepare_report() {
    std::lock_guard lock(mutex_);
    if (upload_.valid() || !has_failure_) return std::nullopt;
    try {
        pending_ = build_report(role_, code_text(code_), stage_text(code_, detail_), native_error_, new_id_());
        return *pending_;
    } catch (...) {
        return std::nullopt;
    }
}

void Recorder::discard_report(std::string_view report_id) {
    std::lock_guard lock(mutex_);
    if (pending_ && pending_->get("reportId").string_or({}) == report_id) pending_.reset();
}

bool Recorder::start_upload(std::string_view report_id) {
    std::lock_guard lock(mutex_);
    if (!pending_ || upload_.valid() || pending_->get("reportId").string_or({}) != report_id) return false;
    qor::Json report = std::move(*pending_);
    pending_.reset();
    if (!uploader_) return false;

    upload_state_ = 3;
    std::promise<UploadResult> promise;
    upload_ = promise.get_future();
    // A thread that cannot start throws std::system_error; the promise is then
    // broken, and poll_upload collects that as "not confirmed".
    qor::start_detached_thread([promise = std::make_shared<std::promise<UploadResult>>(std::move(promise)),
                                uploader = uploader_, report = std::move(report)]() mutable {
        run_upload(std::move(*promise), uploader, std::move(report));
    });
    upload_state_ = 1;
    return true;
}

void Recorder::run_upload(std::promise<UploadResult> promise, std::shared_ptr<Uploader> uploader, qor::Json report) {
    UploadResult result = 1;
    try {
        result = uploader->upload(report);
    } catch (...) {
        result = 1;
    }
    // Ready only once this thread has ended, so nothing of it outlives the
    // collection of its result.
    promise.set_value_at_thread_exit(result);
}

void Recorder::poll_upload() {
    std::lock_guard lock(mutex_);
    if (!upload_.valid() || upload_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    UploadResult result = 1;
    try {
        result = upload_.get();
    } catch (...) {
        result = 1;
    }
    upload_state_ = result == 0 ? 2 : 3;
}

std::int32_t Recorder::upload_state() {
    std::lock_guard lock(mutex_);
    return upload_state_;
}

}  // namespace qor::diagnostics
