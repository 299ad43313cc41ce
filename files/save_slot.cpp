/*
 * Holds one save job with its file, target name and session, from start until take empties the
 * slot. The state queries go through job_, so an empty slot answers false to them. A save counts
 * as current while the serial noted at its start equals the slot's serial.
 */
#include "files/save_slot.h"

#include "files/transfer_engine.h"

namespace qor::direct::files {

// Defined here and not in the header because the unique_ptr members need the full SaveJob and
// FileState types to delete them.
SaveSlot::SaveSlot() = default;
SaveSlot::~SaveSlot() = default;

bool SaveSlot::done() const { return job_ && job_->done(); }

bool SaveSlot::cancel_asked() const { return job_ && job_->cancelled(); }

bool SaveSlot::names(std::string_view id) const { return job_ && file_ && file_->transfer_id == id; }

void SaveSlot::start(std::unique_ptr<SaveJob> job, std::unique_ptr<FileState> file, std::wstring target_name,
                     std::string session) {
    job_ = std::move(job);
    file_ = std::move(file);
    target_name_ = std::move(target_name);
    session_ = std::move(session);
    started_serial_ = serial_;
    peer_told_ = false;
}

bool SaveSlot::live_for(std::string_view session) const {
    return job_ && !job_->cancelled() && session_ == session && started_serial_ == serial_;
}

bool SaveSlot::cancel() {
    // A second cancel must not advance the serial again.
    if (!job_ || job_->cancelled()) return false;
    job_->cancel();
    advance_serial();
    return true;
}

SaveSlot::Taken SaveSlot::take() {
    Taken taken{std::move(job_), std::move(file_), std::move(target_name_), std::move(session_),
                started_serial_ == serial_, peer_told_};
    // A moved-from string has no promised content, so the strings are cleared explicitly. The
    // serials stay, since they outlive a single save.
    job_.reset();
    file_.reset();
    target_name_.clear();
    session_.clear();
    peer_told_ = false;
    return taken;
}

}  // namespace qor::direct::files
