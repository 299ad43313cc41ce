// Why a trust check of the resume path refused: 58 reason codes, each named
// in two families ("resume_service_peer_" after the service-peer check,
// "resume_root_check_" after every other check), and the reason that a
// record file's failed protection stage stands for.
#pragma once

#include <cstdint>
#include <string_view>

#include "reboot/trust_check_forms.h"

namespace qor::host::reboot::root229 {

enum class Reason : std::uint32_t {
    none = 0,
    unexpected,
    candidate_mode,
    candidate_image,
    candidate_shape,
    directory_open,
    file_identity_query,
    file_identity_policy,
    final_path_query,
    final_path_policy,
    security_query,
    security_policy,
    ace_query,
    image_open,
    image_protection,
    process_id,
    process_alive,
    process_times,
    process_image,
    duplicate_pipe,
    pipe_server_pid,
    pipe_server_session,
    process_open,
    scm_open,
    service_open,
    service_config_size,
    service_config_read,
    service_config_fields,
    service_status_read,
    service_status_fields,
    peer_binding,
    token_open,
    token_user_query,
    token_elevation_query,
    token_statistics_query,
    token_policy,
    token_sid_text,
    process_session,
    interactive_session_query,
    interactive_session_policy,
    origin_read,
    origin_record,
    child_binding,
    boot_proof,
    hash_size,
    hash_seek,
    hash_read,
    hash_policy,
    root_binding,
    packet_binding,
    context_state,
    context_exists,
    native_program_files,
    allocation,
    exception,
    security_control,
    file_size,
    file_read,
    trusted_sid_parse,
};

inline constexpr std::uint32_t kReasonCount = 58;

// The check whose scope is (or was last) open on a thread.
enum class CheckMode : std::uint32_t {
    none = 0,
    candidate = 1,
    service_peer = 2,
    root = 3,
    publish = 4,
    root_binding = 5,
};

struct Failure {
    std::uint32_t reason = 0;
    std::uint32_t win32Error = 0;

    // A failed check without a recorded cause counts as unexpected.
    std::uint32_t settle() {
        if (reason == 0) *this = {static_cast<std::uint32_t>(Reason::unexpected), kPolicyRefusal};
        return win32Error;
    }
};

// The suffix of a code: 0, 1 and unknown codes are "unexpected".
std::string_view reason_suffix(std::uint32_t reason);
// The static, NUL-terminated name of a code in the family of the mode.
const char* reason_name(std::uint32_t reason, CheckMode mode);

// The failure a record file's protection stage stands for: the stages with
// an error of their own keep it; the policy stages take `fallback` with 1338.
Failure failure_from_file_check(const FileCheckFailure& check, Reason fallback);

}  // namespace qor::host::reboot::root229
