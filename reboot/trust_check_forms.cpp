#include "reboot/trust_check_forms.h"

namespace qor::host::reboot {

FileCheckFailure protected_handle_failure(const uac::sd::TrustVerdict& verdict) {
    if (verdict.trusted()) return {};
    if (verdict.cause == uac::sd::TrustCause::ace_unreadable) return {7, kInvalidAcl};
    return {6, 5};  // ERROR_ACCESS_DENIED
}

ObjectSecurityRefusal object_security_refusal(const uac::sd::TrustVerdict& verdict) {
    if (verdict.cause == uac::sd::TrustCause::ace_unreadable) return {"ace_query", kInvalidAcl};
    return {"security_policy", kPolicyRefusal};
}

}  // namespace qor::host::reboot
