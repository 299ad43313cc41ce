#include "reboot/resume_service_rules.h"

#include <algorithm>
#include <array>

namespace qor::host::reboot {

bool transient_error(std::uint32_t error) {
    // ERROR_NOT_READY, SHARING_VIOLATION, LOCK_VIOLATION, BUSY, PIPE_BUSY,
    // SERVICE_NOT_ACTIVE, RETRY, NO_SYSTEM_RESOURCES, TIMEOUT and the two
    // RPC server states of a system still coming up.
    constexpr std::array<std::uint32_t, 11> kTransient{21, 32, 33, 170, 231, 1062, 1237, 1450, 1460, 1722, 1723};
    return std::find(kTransient.begin(), kTransient.end(), error) != kTransient.end();
}

std::optional<std::uint32_t> retry_delay_ms(std::uint32_t attempt, std::uint64_t elapsed_ms, std::uint32_t error) {
    if (attempt < 1 || attempt >= kMaxStartAttempts || elapsed_ms >= kRetryBudgetMs || !transient_error(error)) {
        return std::nullopt;
    }
    const std::uint32_t delay = attempt == 1 ? 500 : attempt == 2 ? 1000 : 2000;
    if (delay >= kRetryBudgetMs - elapsed_ms) return std::nullopt;
    return delay;
}

bool user_logon_matches(std::wstring_view expected_sid, std::wstring_view token_sid, std::uint64_t logon_id,
                        bool session_active, bool not_elevated, BootIdentity before, BootIdentity after,
                        std::uint64_t window_start, std::uint64_t window_end, std::uint64_t now) {
    return !expected_sid.empty() && expected_sid == token_sid && logon_id != 0 && session_active && not_elevated &&
           before.recordId != 0 && before.timeCreated != 0 && after.recordId != 0 && after.timeCreated != 0 &&
           after.recordId > before.recordId && after.timeCreated > before.timeCreated && window_start <= now &&
           now < window_end && window_end - window_start <= 900;
}

std::wstring resumed_host_command_line(std::wstring_view image_path, std::string_view reboot_id) {
    std::wstring line = L"\"";
    line += image_path;
    line += L"\" --reboot-resume ";
    line.append(reboot_id.begin(), reboot_id.end());
    return line;
}

}  // namespace qor::host::reboot
