#include "reboot/trust_failure_reasons.h"

#include <array>
#include <string>

namespace qor::host::reboot::root229 {

namespace {

// Indexed by code; code 0 shares code 1's name.
constexpr std::array<std::string_view, kReasonCount + 1> kSuffixes{
    "unexpected",
    "unexpected",
    "candidate_mode",
    "candidate_image",
    "candidate_shape",
    "directory_open",
    "file_identity_query",
    "file_identity_policy",
    "final_path_query",
    "final_path_policy",
    "security_query",
    "security_policy",
    "ace_query",
    "image_open",
    "image_protection",
    "process_id",
    "process_alive",
    "process_times",
    "process_image",
    "duplicate_pipe",
    "pipe_server_pid",
    "pipe_server_session",
    "process_open",
    "scm_open",
    "service_open",
    "service_config_size",
    "service_config_read",
    "service_config_fields",
    "service_status_read",
    "service_status_fields",
    "peer_binding",
    "token_open",
    "token_user_query",
    "token_elevation_query",
    "token_statistics_query",
    "token_policy",
    "token_sid_text",
    "process_session",
    "interactive_session_query",
    "interactive_session_policy",
    "origin_read",
    "origin_record",
    "child_binding",
    "boot_proof",
    "hash_size",
    "hash_seek",
    "hash_read",
    "hash_policy",
    "root_binding",
    "packet_binding",
    "context_state",
    "context_exists",
    "native_program_files",
    "allocation",
    "exception",
    "security_control",
    "file_size",
    "file_read",
    "trusted_sid_parse",
};
static_assert(static_cast<std::uint32_t>(Reason::trusted_sid_parse) == kReasonCount);

// Both families' names, made once and never freed, so callers may keep the
// pointers for the life of the process.
struct NameTable {
    std::array<std::string, kReasonCount + 1> peer;
    std::array<std::string, kReasonCount + 1> root;
    NameTable() {
        for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
            peer[i] = "resume_service_peer_" + std::string(kSuffixes[i]);
            root[i] = "resume_root_check_" + std::string(kSuffixes[i]);
        }
    }
};

const NameTable& names() {
    static const NameTable* const table = new NameTable;
    return *table;
}

}  // namespace

std::string_view reason_suffix(std::uint32_t reason) {
    return reason <= kReasonCount ? kSuffixes[reason] : kSuffixes[1];
}

const char* reason_name(std::uint32_t reason, CheckMode mode) {
    const std::uint32_t index = reason <= kReasonCount ? reason : 1;
    const NameTable& table = names();
    return (mode == CheckMode::service_peer ? table.peer[index] : table.root[index]).c_str();
}

Failure failure_from_file_check(const FileCheckFailure& check, Reason fallback) {
    auto with_error = [&](Reason reason) { return Failure{static_cast<std::uint32_t>(reason), check.win32Error}; };
    switch (check.stage) {
        case 1: return with_error(fallback);
        case 2: return with_error(Reason::file_identity_query);
        case 4: return with_error(Reason::security_query);
        case 5: return with_error(Reason::security_control);
        case 7: return with_error(Reason::ace_query);
        case 8: return with_error(Reason::file_size);
        case 10: return with_error(Reason::file_read);
        default: return {static_cast<std::uint32_t>(fallback), kPolicyRefusal};
    }
}

}  // namespace qor::host::reboot::root229
