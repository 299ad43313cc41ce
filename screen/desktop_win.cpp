#include "screen/desktop_win.h"

#include <windows.h>
#include <wtsapi32.h>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor {
namespace {

inline void close_desktop(HDESK desktop) noexcept { ::CloseDesktop(desktop); }
using UniqueDesktop = UniqueHandle<HDESK, close_desktop>;

// UOI_NAME into a 512-byte buffer, always terminated.
bool desktop_name(HDESK desktop, wchar_t (&name)[256]) {
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof(name), &needed)) return false;
    name[255] = L'\0';
    return true;
}

}  // namespace

bool probe_input_desktop(bool* is_default) {
    if (is_default) *is_default = false;
    UniqueDesktop input(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
    if (!input) return false;
    wchar_t input_name[256] = {};
    wchar_t thread_name[256] = {};
    if (!desktop_name(input.get(), input_name)) return false;
    const HDESK thread_desktop = GetThreadDesktop(GetCurrentThreadId());
    if (!thread_desktop || !desktop_name(thread_desktop, thread_name)) return false;
    input.reset();
    if (wcscmp(input_name, thread_name) != 0) return false;
    if (is_default) *is_default = qor::same_windows_name(input_name, L"Default");
    return true;
}

bool is_remote_session() {
    if (GetSystemMetrics(SM_REMOTESESSION) != 0) return true;
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) return false;
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSClientProtocolType, &buffer, &bytes)) {
        return false;
    }
    const bool rdp = buffer != nullptr && bytes >= sizeof(USHORT) && *reinterpret_cast<const USHORT*>(buffer) == 2;
    if (buffer) WTSFreeMemory(buffer);
    return rdp;
}

bool input_desktop_is_normal() {
    bool is_default = false;
    return probe_input_desktop(&is_default) && is_default && !is_remote_session();
}

}  // namespace qor
