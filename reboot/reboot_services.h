// The reboot reservation and the resumed host's grant as the host core holds
// them. Reboot and resume are not part of this build yet: no grant is ever
// acquired and the reservation stays idle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/secret_bytes.h"
#include "reboot/grant.h"

namespace qor::host::reboot {

class Reservation {
public:
    // States 0 (idle) to 9; 5 committed, 6 registration confirmed, 7 request
    // confirmed.
    std::uint32_t state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void accept_grant(const Grant&, std::uint64_t now_unix_seconds) {}
    bool in_progress() const { return false; }
    // Never committed in this build, so neither step of a resumed session
    // is ever confirmed.
    bool confirm_registration(const std::string& support_id, const std::string& operator_id,
                              const std::string& previous_session_id, const std::string& reboot_id,
                              std::uint64_t now_unix_seconds) {
        return false;
    }
    bool confirm_request(const std::string& operator_id, const std::string& previous_session_id,
                         const std::string& reboot_id) {
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::uint32_t state_ = 0;
};

// Fills `grant` for a resume token; on failure the Windows error stays in
// GetLastError and `failure` holds a resume failure code.
bool acquire_grant(std::string_view resume_token, Grant& grant, std::string& failure);

using MessageBoxHook = std::function<int(HWND, const wchar_t*, const wchar_t*, UINT)>;
// Shows the resume failure; the result is the process exit code.
std::uint32_t show_resume_failure(std::string_view failure, std::uint32_t windows_error, HWND owner,
                                  const MessageBoxHook* hook);

bool resume_supported();

// Tells the one-use reboot-resume service that the session was claimed;
// without that service nothing acknowledges it.
inline bool notify_claimed() { return false; }

}  // namespace qor::host::reboot
