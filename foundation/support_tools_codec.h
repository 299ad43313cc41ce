// The operator's request to run one of the host's support tools: a
// "screen.options" payload with the feature member "supportTools230", bound
// to the desktop and the capture stream it was issued for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json.h"

namespace qor {

namespace support_tools {

// SupportToolsRequest230::operation, in the order of the wire names
// "capabilities", "device_manager", "services", "printers", "secure_attention".
inline constexpr std::uint32_t capabilities = 0;
inline constexpr std::uint32_t device_manager = 1;
inline constexpr std::uint32_t services = 2;
inline constexpr std::uint32_t printers = 3;
inline constexpr std::uint32_t secure_attention = 4;

}  // namespace support_tools

struct SupportToolsRequest230 {
    std::uint32_t operation = support_tools::capabilities;
    std::string id;            // 32 letters or digits, echoed in the reply
    std::string captureToken;  // 64 letters or digits

    friend bool operator==(const SupportToolsRequest230&, const SupportToolsRequest230&) = default;
};

// Empty unless the payload has exactly the expected members and values.
std::optional<SupportToolsRequest230> parse_support_tools230(const Json& payload);

}  // namespace qor
