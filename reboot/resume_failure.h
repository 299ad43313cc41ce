// The report a resumed start shows when it cannot take over the reserved
// support: the stage and check that failed, the error number, the Program
// Files lookup's trace, and the advice to start the program by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor::host::reboot {

// The diagnostics stage (1..19) a failure code belongs to.
std::uint32_t resume_failure_category(std::string_view code);
// The check a root229 reason names ("resume_service_peer_..." or
// "resume_root_check_..."); empty for any other code.
std::wstring_view security_check_text(std::string_view code);
std::wstring_view resume_step_text(std::string_view code);
std::wstring resume_failure_text(std::string_view code, std::uint32_t win32Error);

// What the Program Files lookup of the thread tried and got.
struct PathQueryTrace {
    bool comAttempted = false;
    bool queryAttempted = false;
    bool retryAttempted = false;
    bool retrySucceeded = false;
    std::int32_t comResult = 0;
    std::int32_t queryResult = 0;
    std::int32_t retryResult = 0;
};
std::wstring path_query_detail_text(const PathQueryTrace& trace);

// The exit code of a failed resumed start: the error, 13 when there is none.
inline std::uint32_t resume_failure_exit_code(std::uint32_t win32Error) { return win32Error != 0 ? win32Error : 13; }

}  // namespace qor::host::reboot
