// plan.json: what one update attempt is, written into the staging folder by
// the updating program and read back by the worker, the probe, the restarted
// program and the clean-up. Exactly eleven members.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vlupdate::core220 {

struct UpdatePlan {
    std::string role;
    std::string current;   // the running version
    std::string nonce;     // names the staging folder
    std::string old_hash;  // SHA-256 of the running program file
    std::string manifest;  // the accepted signed manifest envelope
    std::string arguments;
    std::wstring target;  // full path of the running program file
    std::uint64_t parent_creation = 0;
    std::uint32_t parent_pid = 0;
    std::uint64_t floor = 0;
    friend bool operator==(const UpdatePlan&, const UpdatePlan&) = default;
};

inline constexpr std::size_t kPlanLimit = 32768;
// The largest sequence and floor: what a JSON double holds exactly (2^53 - 1).
inline constexpr std::uint64_t kMaxSequence = 9007199254740991ULL;

nlohmann::json build_plan(const UpdatePlan& plan);

// The plan of a strictly parsed plan.json found in the folder named
// `folder_name`, for the reader's role, with every rule but the local-path
// rule of the target (which needs the drive, see load_plan): Failure(13) for a
// broken rule, "update_validation_failed" for a number of another form, the
// JSON library's errors for missing keys and strings of another type.
UpdatePlan parse_plan(const nlohmann::json& value, std::wstring_view folder_name, std::string_view role);

// The lexical half of the local-path rule: 4..32759 characters, an ASCII
// drive letter, ":" and "\", no further ":" and no "/", and equal to its
// normal form (no empty, "." or ".." component, none ending in a dot or a
// blank, no trailing "\" but the root's). Refusal is the runtime error
// "completed_update_cleanup_deferred".
void check_local_path_form(std::wstring_view path);

}  // namespace vlupdate::core220
