#include "reboot/reboot_services.h"

namespace qor::host::reboot {

// Without the reboot-resume service there is no reservation a token could
// name, so every resumed start is refused.
bool acquire_grant(std::string_view, Grant&, std::string& failure) {
    failure = "resume_not_supported";
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

std::uint32_t show_resume_failure(std::string_view, std::uint32_t windows_error, HWND, const MessageBoxHook*) {
    return windows_error != 0 ? windows_error : ERROR_NOT_SUPPORTED;
}


}  // namespace qor::host::reboot
