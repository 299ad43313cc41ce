// How the reboot-resume checks report the protection test's verdict
// (uac/security_assessment.h): the record files' and run folder's test as a
// stage with a Windows error, the pinned objects' test as a reason with an
// error. Stages: 2 file information, 3 not a plain object of the asked kind,
// 4 descriptor unreadable, 5 descriptor control unreadable, 6 refused by
// owner, DACL or an entry (error 5), 7 an entry unreadable.
#pragma once

#include <cstdint>
#include <string_view>

#include "uac/security_assessment.h"

namespace qor::host::reboot {

struct FileCheckFailure {
    std::uint32_t stage = 0;
    std::uint32_t win32Error = 0;
};

inline constexpr std::uint32_t kPolicyRefusal = 1338;  // ERROR_INVALID_SECURITY_DESCR
inline constexpr std::uint32_t kInvalidAcl = 1336;     // ERROR_INVALID_ACL: an entry cannot be read

// The failure of a refused verdict of the host-created-object test.
FileCheckFailure protected_handle_failure(const uac::sd::TrustVerdict& verdict);

// The reason and error of a refused verdict of the pinned-object test:
// "ace_query" with 1336 for an unreadable entry, "security_policy" with
// 1338 for everything else.
struct ObjectSecurityRefusal {
    std::string_view reason;
    std::uint32_t win32Error;
};
ObjectSecurityRefusal object_security_refusal(const uac::sd::TrustVerdict& verdict);

}  // namespace qor::host::reboot
