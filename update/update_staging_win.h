// The update's folders and records on disk: the per-user state folder, the
// staging folder of one attempt (<state folder>\<nonce>), the failure files,
// the anti-rollback record "accepted-manifest.json", the clean-up of a
// completed attempt's staging folder, and the probe whether the user may
// create a folder beside the program.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "update/failure_record.h"
#include "update/manifest.h"
#include "update/update_pins_win.h"

namespace vlupdate::core220 {

// Creates (or accepts after checking) each level of the role's state folder
// private to the user, and returns its path.
std::wstring prepare_state_folder(std::string_view role, const std::wstring& user_sid);
// The new private staging folder <state folder>\<nonce> (an existing one is
// an error), checked, and its path.
std::wstring create_staging_folder(std::string_view role, const std::wstring& user_sid, std::string_view nonce);

// Writes the record (nothing for an invalid one) as "failure-helper.json"
// (origin 2) or "failure-parent.json" into the staging folder when one is
// given, then "last-failure.json". An empty SID is this process's user; a
// null token picks this user's state folder.
void write_failure_files(const std::wstring& staging_folder, const FailureRecord& record, const std::wstring& user_sid,
                         HANDLE token);
void write_last_failure(const FailureRecord& record, HANDLE token, const std::wstring& user_sid);
// The worker's record of the staging folder for the expected record's role
// and versions; none on any fault.
std::optional<FailureRecord> read_worker_failure(const std::wstring& staging_folder, const FailureRecord& expected);

// Anti-rollback against the state folder's "accepted-manifest.json": no
// lower sequence or version than the stored manifest, the same payload for
// the same sequence, at least floor and current version; with commit the new
// envelope becomes the stored one.
void check_accepted_manifest(const std::wstring& state_folder, std::string_view envelope, std::string_view role,
                             std::string_view current_version, std::uint64_t floor, const VerifiedManifest& manifest,
                             bool commit);

// Removes a completed attempt's staging folder, and its rollback folder when
// one is left, after proving that the running program is the version it
// installed and the worker finished with 0. Refuses (throws) on any doubt.
void cleanup_staging_folder(const std::wstring& staging_folder, std::string_view role, std::string_view version,
                            const ReleaseCheck& release_check);

// Creates ".vln-update220-probe-<nonce>" beside the program as the user,
// checks and removes it: true; false when creating it was refused with 5.
bool probe_program_folder(const std::wstring& program_path, std::string_view nonce, const std::wstring& user_sid);

}  // namespace vlupdate::core220
