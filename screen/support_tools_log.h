// The support tools' request-id log and result: each request id is served
// at most once per session, and a session serves at most 256 of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace qor {

inline constexpr std::size_t kSupportToolsMaxIds = 256;

class SupportToolsLog {
public:
    enum class Admission { accepted, duplicate, limit_reached };

    // Starts afresh for a new session; a full log refuses every id, also one
    // it holds, before it looks for duplicates.
    Admission admit(const std::string& session_id, const std::string& id);
    std::size_t count() const noexcept { return count_; }

private:
    std::string session_id_;
    std::array<std::string, kSupportToolsMaxIds> ids_;
    std::size_t count_ = 0;
};

// "capabilities", "device_manager", "services", "printers" or
// "secure_attention" for operations 0..4; empty otherwise.
std::string_view support_tool_operation_name(std::uint32_t operation) noexcept;

struct SupportToolsResult {
    bool ok = false;
    std::string status;
    bool sasAvailable = false;
    std::uint32_t nativeCode = 0;
};

// {"kind":"screen.options.applied","supportTools230":{id, operation, ok,
// status, sasAvailable, nativeCode}}.
Json build_support_tools_result(std::string_view id, std::uint32_t operation, const SupportToolsResult& result);

// The answer of a secure-attention broker reply: the status word inside
// "secureAttention230" ("unconfirmed" when absent or empty), its
// "available" flag, the reply's "ok" and its integer "win32Error".
SupportToolsResult read_secure_attention_reply(const Json& reply);

}  // namespace qor
