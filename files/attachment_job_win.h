// The save of one received file on a single-threaded COM thread of its own:
// the attachment service's policy check and Save, then proof that the file
// on disk is still the very file received, with the expected SHA-256. A
// proven file stays open (pinned) for its final name; any other is removed
// through its own handle.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "files/attachment_service_win.h"
#include "files/incoming_file_win.h"
#include "files/official_check_win.h"
#include "files/pre_save_check_win.h"
#include "files/transfer_engine.h"

namespace qor::direct::files {

class AttachmentJob final : public SaveJob {
public:
    // Takes a sealed LocalIncomingFile; nothing when `file` is not one or
    // the thread cannot start. A program is checked against the official
    // manifests with `official`.
    static std::unique_ptr<AttachmentJob> start(std::unique_ptr<IncomingFile> file, std::uint64_t size,
                                                std::string sha256, AttachmentServiceFactory factory,
                                                official229::OfficialChecks official);
    ~AttachmentJob() override;
    AttachmentJob(const AttachmentJob&) = delete;
    AttachmentJob& operator=(const AttachmentJob&) = delete;

    bool done() const override { return done_.load(); }
    void cancel() override { cancelled_.store(true); }
    bool cancelled() const override { return cancelled_.load(); }
    Outcome finish() override;
    bool commit() override;
    bool discard() override;

    // For tests: the attachment step reached and its result.
    std::uint32_t stage() const { return stage_; }
    HRESULT attachment_hr() const { return attachment_hr_; }
    const AttachmentStatus& status() const { return status_; }

private:
    AttachmentJob(std::unique_ptr<LocalIncomingFile> file, std::uint64_t size, std::string sha256,
                  AttachmentServiceFactory factory, official229::OfficialChecks official);
    void run() noexcept;
    void save_and_check();
    void save_and_prove();

    std::unique_ptr<LocalIncomingFile> file_;
    PinList pins_;
    std::uint64_t size_;
    std::string sha256_;
    AttachmentServiceFactory factory_;
    official229::OfficialChecks official_;
    PreSaveCheck pre_save_;
    qor::UniqueKernelHandle pinned_handle_;
    std::atomic<bool> done_{false};
    std::atomic<bool> cancelled_{false};
    // Written by the worker before done_, read after it.
    bool verified_ = false;
    bool pinned_ = false;
    bool left_on_disk_ = false;
    bool save_started_ = false;
    HRESULT attachment_hr_ = E_UNEXPECTED;
    std::uint32_t stage_ = 0;
    AttachmentStatus status_;
    std::optional<official229::OfficialMatch> published_match_;  // applied as the file's source
    std::optional<official229::OfficialMatch> builtin_match_;    // after a policy block of a program
    bool committed_ = false;
    std::thread worker_;
};

}  // namespace qor::direct::files
