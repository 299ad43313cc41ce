#include "foundation/support_tools_codec.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/json_checks.h"

namespace qor {
namespace {

constexpr std::array<std::string_view, 5> operation_names = {
    "capabilities", "device_manager", "services", "printers", "secure_attention"};

// Unlike the end-support decision, the operator issues these ids and tokens
// as letters and digits of both cases.
bool is_alphanumeric(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool is_string_equal(const Json& value, std::string_view expected) noexcept {
    const std::string* text = value.string_ptr();
    return text != nullptr && *text == expected;
}

}  // namespace

std::optional<SupportToolsRequest230> parse_support_tools230(const Json& payload) {
    if (!has_exactly_keys(payload, {"kind", "supportTools230", "expectedDesktop", "captureToken"})) {
        return std::nullopt;
    }
    if (!is_string_equal(payload.get("kind"), "screen.options")) return std::nullopt;
    if (!is_string_equal(payload.get("expectedDesktop"), "normal")) return std::nullopt;
    const std::string* token = payload.get("captureToken").string_ptr();
    if (!token || !is_alphanumeric(*token, 64)) return std::nullopt;

    const Json& tools = payload.get("supportTools230");
    if (!has_exactly_keys(tools, {"operation", "id"})) return std::nullopt;
    const std::string* operation = tools.get("operation").string_ptr();
    const std::string* id = tools.get("id").string_ptr();
    if (!operation || !id) return std::nullopt;
    if (!is_alphanumeric(*id, 32)) return std::nullopt;

    const auto name = std::find(operation_names.begin(), operation_names.end(), *operation);
    if (name == operation_names.end()) return std::nullopt;
    return SupportToolsRequest230{static_cast<std::uint32_t>(name - operation_names.begin()), *id, *token};
}

}  // namespace qor
