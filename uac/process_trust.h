// What a token and a Windows session must say before a process or a session
// is trusted: the decisions, on facts the Windows layer reads (trust_facts.h).
#pragma once

#include <cstdint>
#include <optional>

#include "uac/broker_protocol.h"
#include "uac/security_descriptor.h"

namespace qor::uac {

struct TokenFacts {
    std::optional<sd::Sid> user;
    bool elevated = false;  // TokenElevation
    std::optional<sd::Sid> integrity_label;
    // The attributes of BUILTIN\Administrators in TokenGroups, when present.
    std::optional<std::uint32_t> administrators_attributes;
    std::uint32_t session_id = 0;
    std::uint64_t logon_id = 0;  // the token's AuthenticationId
};

inline constexpr std::uint32_t kGroupEnabled = 0x4;           // SE_GROUP_ENABLED
inline constexpr std::uint32_t kGroupUseForDenyOnly = 0x10;   // SE_GROUP_USE_FOR_DENY_ONLY
inline constexpr std::uint32_t kHighIntegrity = 0x3000;       // SECURITY_MANDATORY_HIGH_RID

// Elevated, at least high integrity, and Administrators enabled (not only
// present for deny checks).
bool is_elevated_administrator(const TokenFacts& token) noexcept;
bool is_local_system(const TokenFacts& token) noexcept;

// WTSSessionInfoEx's answer as far as the checks read it.
struct SessionInfo {
    std::size_t bytes = 0;  // at least 232 (WTSINFOEXW)
    std::uint32_t level = 0;
    std::uint32_t state = 0;  // WTSActive is 0
    std::int32_t flags = 0;   // WTS_SESSIONSTATE_LOCK 0, _UNLOCK 1
};
inline constexpr std::size_t kSessionInfoBytes = 232;

// Active and unlocked; else false with "session_inactive", "session_locked"
// or "session_query_failed" (the query's error, or 13 for an answer of the
// wrong size, level or flags) in the slot.
bool session_usable_from(bool queried, std::uint32_t query_error, const SessionInfo& info, Failure* failure);

}  // namespace qor::uac
