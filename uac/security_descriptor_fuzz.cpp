// Any bytes as a DACL and any text as SDDL: the readers never read outside
// their input, a list IsValidAcl accepts can be walked whole, a list that
// cannot be walked is never trusted, and the SDDL reader produces only
// valid lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "uac/sddl.h"
#include "uac/security_assessment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::uac::sd;
    const std::span<const std::uint8_t> bytes(data, size);
    const AclEntries entries = read_acl(bytes);
    const bool valid = is_valid_acl(bytes);
    if (valid && entries.unreadable_index) std::abort();
    for (const TrustPolicy* policy : {&kInstallationPolicy, &kHostCreatedObjectPolicy, &kPinnedObjectPolicy}) {
        const TrustVerdict verdict = assess(administrators_sid(), bytes, kDaclPresent | kDaclProtected, *policy);
        if (verdict.trusted() && entries.unreadable_index) std::abort();
        if (verdict.trusted() && policy->require_valid_acl && !valid) std::abort();
    }
    if (!acls_equal(bytes, bytes, kSameDaclIgnoringInheritance) && !entries.unreadable_index) std::abort();
    (void)map_generic_acl(bytes, kFileGenericMapping);
    (void)parse_sid_bytes(bytes);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_sid_text(text);
    if (const auto descriptor = parse_sddl(text)) {
        if (descriptor->dacl && !is_valid_acl(*descriptor->dacl)) std::abort();
        const SecurityDescriptor user_sddl = *descriptor;
        (void)match_private_folder_acl(user_sddl, local_system_sid());
    }
    return 0;
}
