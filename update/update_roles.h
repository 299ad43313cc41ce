// The programs the update engine serves: roles, their program file names,
// the command lines a start-up update may run with, the version grammar, and
// the names of the engine's pipes and folders.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlupdate::core220 {

// "host", "viewer", "server", "manager", "collector": exact, case-sensitive.
bool valid_role(std::string_view role) noexcept;
// 0..4 in the order above; -1 for anything else.
int role_index(std::string_view role) noexcept;

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    friend auto operator<=>(const Version&, const Version&) = default;
};

// major.minor.patch, each 0 or 1..5 digits without a leading zero (so at most
// 17 characters).
bool valid_version_text(std::string_view text) noexcept;
// The three numbers; a text outside the grammar is the runtime error
// "update_validation_failed".
Version parse_version(std::string_view text);
// "major.minor.patch" in decimal.
std::string version_text(const Version& version);

// Whether `file_name` is one of the fixed names of role index 0..3 (host,
// viewer, server, manager): the launcher's name for the bitness (x64 or not)
// or the installed program's name, ignoring ASCII letter case.
bool is_role_program_name(int role_index, bool x64, std::wstring_view file_name) noexcept;
// Whether the file name of `program_path` may be updated in the role: the
// 64-bit names of is_role_program_name, or the collector's name pattern.
bool program_name_matches_role(std::string_view role, std::wstring_view program_path);

// The extra argument a role's program may carry in plan.json: empty, or
// exactly "--managed" for "server" or "--start-collection" for "collector".
bool check_plan_arguments(std::string_view role, std::string_view arguments) noexcept;
// The arguments after the program name, judged by the same rule: true with
// the argument text in `text` when this command line may run a start-up
// update and be restarted the same way.
bool accepted_start_arguments(std::string_view role, const std::vector<std::wstring>& arguments,
                              std::wstring& text);

// "\\.\pipe\Velnor.RemoteSupport.Update220.<role>.windows-x64.Apply.<pid>.<nonce>"
// (".Restart." for the Restart pipe); Failure(13) for an unknown role, a pid
// of 0 or a nonce that is not 32 lower-case hex characters.
std::wstring update_pipe_name(std::uint32_t process_id, std::string_view role, std::string_view nonce, bool restart);

// The last component of a Windows path, and the path without it.
std::wstring_view file_name_of(std::wstring_view path) noexcept;
std::wstring_view parent_of(std::wstring_view path) noexcept;

// <program folder>\.vln-update220-<nonce>; Failure(13) for a bad nonce.
std::wstring rollback_folder_name(std::wstring_view program_path, std::string_view nonce);
// <program folder>\.vln-update220-probe-<nonce>; Failure(13) for a bad nonce.
std::wstring probe_folder_name(std::wstring_view program_path, std::string_view nonce);

// The progress window's title for a role.
std::wstring role_title(std::string_view role);

}  // namespace vlupdate::core220
