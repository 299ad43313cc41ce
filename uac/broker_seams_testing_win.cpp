#include "uac/broker_seams_testing.h"

namespace qor::uac::testing {

bool PlainStart::start_suspended(const std::wstring& image, std::wstring command_line, const std::wstring& folder,
                                 std::uint32_t, PROCESS_INFORMATION& out, std::uint32_t& error) {
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    if (!CreateProcessW(image.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, folder.c_str(), &startup, &out)) {
        error = GetLastError();
        return false;
    }
    // The worker runs with the broker's token: LocalSystem on Windows.
    processes_.set_token(out.dwProcessId, local_system_token());
    return true;
}

}  // namespace qor::uac::testing
