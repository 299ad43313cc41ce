#include "files/attachment_job_win.h"

#include <objbase.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "files/outgoing_file_win.h"

namespace qor::direct::files {
namespace {

std::wstring file_name_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<AttachmentJob> AttachmentJob::start(std::unique_ptr<IncomingFile> file, std::uint64_t size,
                                                    std::string sha256, AttachmentServiceFactory factory,
                                                    official229::OfficialChecks official) {
    auto* local = dynamic_cast<LocalIncomingFile*>(file.get());
    if (!local) return nullptr;
    file.release();
    std::unique_ptr<AttachmentJob> job(
        new AttachmentJob(std::unique_ptr<LocalIncomingFile>(local), size, std::move(sha256), std::move(factory),
                          std::move(official)));
    try {
        job->worker_ = std::thread([raw = job.get()] { raw->run(); });
    } catch (const std::system_error&) {
        // Not started: the temporary file stays where it is (the engine
        // says so), so it must not be removed with the job.
        job->file_.reset();
        job->left_on_disk_ = true;
        return nullptr;
    }
    return job;
}

AttachmentJob::AttachmentJob(std::unique_ptr<LocalIncomingFile> file, std::uint64_t size, std::string sha256,
                             AttachmentServiceFactory factory, official229::OfficialChecks official)
    : file_(std::move(file)),
      size_(size),
      sha256_(std::move(sha256)),
      factory_(std::move(factory)),
      official_(std::move(official)) {
    pins_ = file_->take_pins();
    file_->close();
}

AttachmentJob::~AttachmentJob() {
    cancel();
    if (worker_.joinable()) worker_.join();
    // A proven file that never got its name does not stay at the temporary path.
    if (pinned_handle_ && !committed_) discard_by_handle(pinned_handle_);
}

SaveJob::Outcome AttachmentJob::finish() {
    if (worker_.joinable()) worker_.join();
    Outcome outcome;
    outcome.verified = verified_;
    outcome.pinned = pinned_ && pinned_handle_.valid();
    outcome.left_on_disk = left_on_disk_;
    outcome.blocked = save_started_ && stage_ == attachment_stage_save && attachment_hr_ == attachment_blocked_hr;
    if (outcome.blocked) outcome.blocked_detail = attachment_result_text(stage_, attachment_hr_, status_);
    outcome.published_match = published_match_;
    // A built-in match is offered only while it holds.
    if (official_.unix_now) {
        outcome.builtin_match = official229::keep_if_current(builtin_match_, official_.unix_now(), cancelled_);
    }
    return outcome;
}

bool AttachmentJob::commit() {
    if (!pinned_handle_ || !verified_ || cancelled() || !file_->stamp().matches(pinned_handle_.get()) ||
        !rename_by_handle(pinned_handle_.get(), file_->target_path())) {
        return false;
    }
    committed_ = true;
    pinned_handle_.reset();
    return true;
}

bool AttachmentJob::discard() { return discard_by_handle(pinned_handle_); }

void AttachmentJob::run() noexcept {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    status_.com_attempted = true;
    status_.com_hr = com;
    try {
        if (SUCCEEDED(com) && !cancelled()) save_and_check();
        pre_save_.handle.reset();
        save_and_prove();
    } catch (...) {
        verified_ = false;
        left_on_disk_ = true;
    }
    pre_save_.handle.reset();
    if (SUCCEEDED(com)) CoUninitialize();
    done_.store(true);
}

// The pre-save check of a program, the save, and after a policy block of a
// program the look among the own programs' official releases.
void AttachmentJob::save_and_check() {
    const std::wstring target_name = file_name_of(file_->target_path());
    pre_save_ = verify_before_save(file_->temporary_path(), target_name, file_->stamp(), size_, sha256_, cancelled_,
                                   official_.published, official_.unix_now);
    if (cancelled()) return;
    save_started_ = true;
    verified_ = save_with_attachment_service(factory_, file_->temporary_path(), target_name, attachment_hr_, stage_,
                                             status_, &pre_save_, cancelled_, official_.unix_now);
    if (pre_save_.source_applied && pre_save_.match) published_match_ = std::move(pre_save_.match);
    if (stage_ == attachment_stage_save && attachment_hr_ == attachment_blocked_hr && is_program_name(target_name) &&
        official_.builtin) {
        if (const auto identity = official229::make_file_identity(size_, sha256_)) {
            builtin_match_ = official_.builtin(*identity, cancelled_);
        }
    }
}

// Reopens what the service left at the temporary path and proves it is the
// file received, or removes it.
void AttachmentJob::save_and_prove() {
    const std::wstring& temporary = file_->temporary_path();
    pinned_handle_.reset(CreateFileW(temporary.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
    if (!pinned_handle_ || !file_->stamp().matches(pinned_handle_.get())) {
        // Not the file received (or gone): not this job's to delete.
        verified_ = false;
        pinned_handle_.reset();
        if (GetFileAttributesW(temporary.c_str()) != INVALID_FILE_ATTRIBUTES) left_on_disk_ = true;
        return;
    }
    pinned_ = true;
    verified_ = verified_ && !cancelled() && hashes_to(pinned_handle_.get(), size_, sha256_, cancelled_) && !cancelled();
    if (verified_) return;
    left_on_disk_ = !discard_by_handle(pinned_handle_);
}

}  // namespace qor::direct::files
