#include "reboot/reboot_services.h"

#include "reboot/resume_failure.h"
#include "uac/installation.h"
#include "ui/main_window_model.h"

namespace qor::host::reboot {

std::uint32_t show_resume_failure(std::string_view failure, std::uint32_t windows_error, HWND owner,
                                  const MessageBoxHook* hook) {
    const uac::ProgramFilesDetail detail = uac::program_files_detail();
    const PathQueryTrace trace{detail.comAttempted, detail.queryAttempted, detail.retryAttempted,
                               detail.retrySucceeded, detail.comResult,    detail.queryResult,
                               detail.retryResult};
    const std::wstring text = resume_failure_text(failure, windows_error) + path_query_detail_text(trace);
    const std::wstring caption = std::wstring(L"벨노르 원격지원 ") + host_version_text;
    constexpr UINT kStyle = MB_SETFOREGROUND | MB_ICONWARNING;
    if (hook && *hook) {
        (*hook)(owner, text.c_str(), caption.c_str(), kStyle);
    } else {
        MessageBoxW(owner, text.c_str(), caption.c_str(), kStyle);
    }
    return resume_failure_exit_code(windows_error);
}

}  // namespace qor::host::reboot
