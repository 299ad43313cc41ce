// What the host core calls of reboot and resume: the resumed start's grant
// and its failure report, and the notices to the one-use service.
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
#include "reboot/reservation.h"
#include "reboot/resume_pipes.h"

namespace qor::host::reboot {

// Fills `grant` for the reservation of a reboot id (the argument of
// "--reboot-resume"); on failure the Windows error stays in
// GetLastError and `failure` holds a resume failure code.
bool acquire_grant(std::string_view reboot_id, Grant& grant, std::string& failure);
namespace root229 {
struct CheckFacts;
}
// The same with the given answers of Windows (the entry point passes the system's).
bool acquire_grant(std::string_view reboot_id, Grant& grant, std::string& failure, root229::CheckFacts& facts);

using MessageBoxHook = std::function<int(HWND, const wchar_t*, const wchar_t*, UINT)>;
// Shows the resume failure; the result is the process exit code.
std::uint32_t show_resume_failure(std::string_view failure, std::uint32_t windows_error, HWND owner,
                                  const MessageBoxHook* hook);

bool resume_supported();

}  // namespace qor::host::reboot
