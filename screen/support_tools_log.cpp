#include "screen/support_tools_log.h"

#include <algorithm>
#include <cmath>

namespace qor {

SupportToolsLog::Admission SupportToolsLog::admit(const std::string& session_id, const std::string& id) {
    if (session_id != session_id_) {
        for (std::size_t i = 0; i < count_; ++i) ids_[i].clear();
        count_ = 0;
        session_id_ = session_id;
    }
    if (count_ >= kSupportToolsMaxIds) return Admission::limit_reached;
    const auto end = ids_.begin() + static_cast<std::ptrdiff_t>(count_);
    if (std::find(ids_.begin(), end, id) != end) return Admission::duplicate;
    ids_[count_++] = id;
    return Admission::accepted;
}

std::string_view support_tool_operation_name(std::uint32_t operation) noexcept {
    static constexpr std::string_view kNames[] = {"capabilities", "device_manager", "services", "printers",
                                                  "secure_attention"};
    return operation < std::size(kNames) ? kNames[operation] : std::string_view{};
}

Json build_support_tools_result(std::string_view id, std::uint32_t operation, const SupportToolsResult& result) {
    Json inner{{"id", Json(id)},
               {"operation", Json(support_tool_operation_name(operation))},
               {"ok", result.ok},
               {"status", Json(result.status)},
               {"sasAvailable", result.sasAvailable},
               {"nativeCode", Json(static_cast<unsigned long long>(result.nativeCode))}};
    return Json{{"kind", "screen.options.applied"}, {"supportTools230", std::move(inner)}};
}

SupportToolsResult read_secure_attention_reply(const Json& reply) {
    SupportToolsResult out;
    const Json& attention = reply.get("secureAttention230");
    out.status = attention.get("status").string_or("");
    if (out.status.empty()) out.status = "unconfirmed";
    out.sasAvailable = attention.get("available").bool_or(false);
    out.ok = reply.get("ok").bool_or(false);
    // A Windows error is a u32; anything outside reads as none.
    const double error = reply.get("win32Error").number_or(0.0);
    out.nativeCode = error >= 0.0 && error <= 4294967295.0 ? static_cast<std::uint32_t>(std::trunc(error)) : 0;
    return out;
}

}  // namespace qor
