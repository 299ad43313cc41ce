// Whether Windows lets a service generate the secure attention sequence
// ("SoftwareSASGeneration" under the system policies key: 1 services, 3
// services and ease of access; 0, 2 or anything else deny), and the reply
// shape of every secure-attention outcome.
#pragma once

#include <cstdint>

#include "foundation/json.h"

namespace qor::uac {

struct SasPolicy {
    bool ready = false;
    std::uint32_t win32Error = 0;
    const char* status = "unsupported";
};

inline constexpr std::uint32_t kRegDword = 4;  // REG_DWORD

// First match wins: no SendSAS; the key's open error (2 is "unconfigured");
// the value's query error (2 becomes 1260 "unconfigured"); a 4-byte
// REG_DWORD 1 or 3 is ready, anything else denied (1260).
SasPolicy sas_policy_from(bool send_sas_present, std::uint32_t open_error, std::uint32_t query_error,
                          std::uint32_t value_type, std::uint32_t value_bytes, std::uint32_t value) noexcept;

// {"desktop":"normal","ok","reason":"ok"|"worker_failed",
//  "secureAttention230":{"available","status"},"win32Error"}.
Json secure_attention_reply(bool ok, bool available, const char* status, std::uint32_t win32_error);

}  // namespace qor::uac
