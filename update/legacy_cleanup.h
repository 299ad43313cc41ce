// The previous generation's staging folders beside the program
// (".vln-update-<32 hex>"): the rules of their names and records, without
// windows.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlupdate::core220 {

// ".vln-update-" and 32 lower-case hex characters, exactly 44 characters.
bool is_legacy_staging_name(std::wstring_view name) noexcept;

// The program file name may be cleaned beside: not empty, no "\", "/" or
// ":", and none of the staging file names.
bool legacy_program_name_allowed(std::wstring_view program_file_name) noexcept;

// The folder's entries, as listed: only "plan.json", "applied.json",
// "previous.exe" and the program's name (ignoring case), each at most once,
// at most four. Refusal: "completed_update_cleanup_deferred".
void check_legacy_entries(const std::vector<std::wstring>& names, std::wstring_view program_file_name);

struct LegacyMetadata {
    std::string old_hash;
    std::string sha256;
};

// plan.json (7 keys) and applied.json (3 keys) of a completed previous-
// generation update of the running program; `verify` checks the embedded
// manifest and returns its version and sha256. Every refusal is
// "completed_update_metadata_rejected".
struct LegacyManifest {
    std::string version;
    std::string sha256;
};
using LegacyManifestCheck = LegacyManifest (*)(std::string_view envelope, std::string_view role);
LegacyMetadata parse_staging_metadata(std::string_view role, std::string_view plan_text, std::string_view applied_text,
                                      std::string_view program_hash, std::string_view program_path_utf8,
                                      LegacyManifestCheck verify);

}  // namespace vlupdate::core220
