#include "update/failure_holder.h"

#include "update/status_holder.h"

namespace vlupdate::core220 {

void FailureHolder::hold(const FailureRecord& record, const std::wstring& staging_folder) {
    const std::lock_guard lock(mutex_);
    held_ = Held{record, staging_folder};
}

bool FailureHolder::hold_if_empty(const FailureRecord& record, const std::wstring& staging_folder) {
    const std::lock_guard lock(mutex_);
    if (held_) return false;
    held_ = Held{record, staging_folder};
    return true;
}

std::optional<FailureHolder::Held> FailureHolder::get() const {
    const std::lock_guard lock(mutex_);
    return held_;
}

FailureHolder& failure_holder() {
    static FailureHolder* const holder = new FailureHolder;
    return *holder;
}

void publish_held_failure(std::uint32_t http_status) {
    const std::optional<FailureHolder::Held> held = failure_holder().get();
    if (!held || !held->record.valid()) return;
    publish_status(qor::update231::StatusKind::failed, held->record.phase, held->record.recovery,
                   held->record.native_code, http_status);
}

}  // namespace vlupdate::core220
