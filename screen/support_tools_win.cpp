#include "screen/support_tools_win.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "foundation/support_tools_codec.h"
#include "foundation/unique_handle.h"

namespace qor {
namespace {

constexpr DWORD kMaxTokenUserBytes = 65536;
constexpr DWORD kSystemDirectoryChars = 32768;

std::pair<bool, std::uint32_t> failure(DWORD error) { return {false, static_cast<std::uint32_t>(error)}; }

}  // namespace

std::pair<bool, std::uint32_t> launch_support_tool(std::uint32_t operation, HWND owner) {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) return failure(ERROR_ACCESS_DENIED);

    UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return failure(GetLastError());
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < 1 || size > kMaxTokenUserBytes) return failure(ERROR_INVALID_DATA);
    std::vector<unsigned char> user(size);
    if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return failure(GetLastError());
    // Tools open only in the customer's own context.
    if (IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, WinLocalSystemSid)) {
        return failure(ERROR_ACCESS_DENIED);
    }

    std::wstring system(kSystemDirectoryChars, L'\0');
    const UINT length = GetSystemDirectoryW(system.data(), kSystemDirectoryChars);
    if (length == 0 || length >= kSystemDirectoryChars) return failure(ERROR_PATH_NOT_FOUND);
    system.resize(length);

    std::wstring program;
    std::wstring parameters;
    switch (operation) {
        case support_tools::device_manager:
            program = system + L"\\mmc.exe";
            parameters = L"\"" + system + L"\\devmgmt.msc\"";
            break;
        case support_tools::services:
            program = system + L"\\mmc.exe";
            parameters = L"\"" + system + L"\\services.msc\"";
            break;
        case support_tools::printers:
            program = system + L"\\control.exe";
            parameters = L"/name Microsoft.DevicesAndPrinters";
            break;
        default: return failure(ERROR_INVALID_PARAMETER);
    }

    SHELLEXECUTEINFOW info{};
    static_assert(sizeof info == 112);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = owner;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = system.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return failure(GetLastError());
    const UniqueKernelHandle process(info.hProcess);
    return {true, 0};
}

}  // namespace qor
