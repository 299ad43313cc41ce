#include "uac/process_trust.h"

namespace qor::uac {

bool is_elevated_administrator(const TokenFacts& token) noexcept {
    if (!token.elevated || !token.integrity_label || token.integrity_label->sub_authorities.empty()) return false;
    if (token.integrity_label->sub_authorities.back() < kHighIntegrity) return false;
    if (!token.administrators_attributes) return false;
    const std::uint32_t attributes = *token.administrators_attributes;
    return (attributes & kGroupEnabled) != 0 && (attributes & kGroupUseForDenyOnly) == 0;
}

bool is_local_system(const TokenFacts& token) noexcept { return token.user && sd::is_local_system(*token.user); }

bool session_usable_from(bool queried, std::uint32_t query_error, const SessionInfo& info, Failure* failure) {
    if (!queried) return set_failure(failure, "session_query_failed", query_error);
    if (info.bytes < kSessionInfoBytes || info.level != 1) return set_failure(failure, "session_query_failed", kErrorInvalidData);
    if (info.state != 0) return set_failure(failure, "session_inactive", 0);
    if (info.flags == 0) return set_failure(failure, "session_locked", 0);
    if (info.flags != 1) return set_failure(failure, "session_query_failed", kErrorInvalidData);
    return true;
}

}  // namespace qor::uac
