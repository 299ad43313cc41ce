// The update status of this process: one record that the engine replaces as
// a whole and the launcher copies on every wait tick to pass on to the host.
#pragma once

#include <mutex>

#include "update/update_status.h"

namespace vlupdate::core220 {

class StatusHolder {
public:
    // Stores the status when the status rules accept it, otherwise all zeros
    // (kind 0), so a reader never sees a combination the rules refuse.
    void set(const qor::update231::Status& status);
    qor::update231::Status get() const;

private:
    mutable std::mutex mutex_;
    qor::update231::Status status_;
};

// The process-wide holder (never destroyed before exit).
StatusHolder& status_holder();

// Shorthand for the engine's writers.
void publish_status(qor::update231::StatusKind kind, std::uint32_t phase, std::uint32_t outcome, std::uint32_t code,
                    std::uint32_t http_status);

}  // namespace vlupdate::core220

namespace vlupdate::native220 {

// A copy of the current status; all zeros when the lock cannot be taken.
qor::update231::Status current_status() noexcept;

}  // namespace vlupdate::native220
