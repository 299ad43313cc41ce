#include "uac/sas_policy.h"

namespace qor::uac {
namespace {
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kNotFound = 1260;  // ERROR_ACCESS_DISABLED_BY_POLICY
constexpr std::uint32_t kNotSupported = 50;
}  // namespace

SasPolicy sas_policy_from(bool send_sas_present, std::uint32_t open_error, std::uint32_t query_error,
                          std::uint32_t value_type, std::uint32_t value_bytes, std::uint32_t value) noexcept {
    if (!send_sas_present) return {false, kNotSupported, "unsupported"};
    if (open_error == kFileNotFound) return {false, kFileNotFound, "policy_unconfigured"};
    if (open_error != 0) return {false, open_error, "policy_unreadable"};
    if (query_error == kFileNotFound) return {false, kNotFound, "policy_unconfigured"};
    if (query_error != 0) return {false, query_error, "policy_unreadable"};
    if (value_type == kRegDword && value_bytes == 4 && (value == 1 || value == 3)) return {true, 0, "ready"};
    return {false, kNotFound, "policy_denied"};
}

Json secure_attention_reply(bool ok, bool available, const char* status, std::uint32_t win32_error) {
    return Json{{"desktop", "normal"},
                {"ok", ok},
                {"reason", ok ? "ok" : "worker_failed"},
                {"secureAttention230", Json{{"available", available}, {"status", status}}},
                {"win32Error", win32_error}};
}

}  // namespace qor::uac
