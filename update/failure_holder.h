// The failure record held for this process: what the update status and the
// failure text of this process report, with the staging folder it belongs to.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "update/failure_record.h"

namespace vlupdate::core220 {

class FailureHolder {
public:
    struct Held {
        FailureRecord record;
        std::wstring staging_folder;
    };
    // Replaces whatever is held.
    void hold(const FailureRecord& record, const std::wstring& staging_folder);
    // Holds the record only when nothing is held yet; returns whether it did.
    bool hold_if_empty(const FailureRecord& record, const std::wstring& staging_folder);
    std::optional<Held> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<Held> held_;
};

FailureHolder& failure_holder();

// Status kind 5 from the held record (phase, recovery as outcome, code) with
// the given HTTP status; nothing when no valid record is held.
void publish_held_failure(std::uint32_t http_status);

}  // namespace vlupdate::core220
