// Recording an update failure for this process: the held record (the update
// status and the failure text come from it) and its files in the staging
// folder and the state folder.
#pragma once

#include <string>
#include <string_view>

#include "update/failure_record.h"

namespace vlupdate::core220 {

// Holds the record with its staging folder, then writes its files.
// Write errors are thrown; the record is held either way.
void store_failure(const std::wstring& staging_folder, const FailureRecord& record);

// The updated program's variant: when the worker left a "failure-helper.json"
// for the same role and versions, the worker's record is the one held and
// the last one written to "last-failure.json"; the staging folder's own file
// always gets the given record.
void record_failure(const std::wstring& staging_folder, const FailureRecord& record);

// At the restart of the kept or restored previous program: loads
// "last-failure.json" of the role's state folder when it fits the running
// program (role, current version, a target version not lower), holds it
// unless a record is already held, and publishes the held record as status
// kind 5. Failure(13) for a record that does not fit, the Windows error for
// a file that cannot be read.
void read_last_failure(std::string_view role, std::string_view version);

}  // namespace vlupdate::core220
