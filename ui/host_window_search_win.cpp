#include "ui/host_window_search.h"

#include "foundation/unique_handle.h"

namespace {

void flash_taskbar_button(HWND window) {
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_TRAY;
    flash.uCount = 3;
    FlashWindowEx(&flash);
}

BOOL CALLBACK find_own_host_window_callback(HWND window, LPARAM slot) {
    try {
        if (is_own_host_window(window)) {
            *reinterpret_cast<HWND*>(slot) = window;
            return FALSE;
        }
    } catch (...) {
        // A window whose test failed counts as not ours; the search goes on.
    }
    return TRUE;
}

}  // namespace

bool token_user(HANDLE token, std::vector<unsigned char>& buffer) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 65536) return false;
    buffer.assign(size, 0);
    return GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
}

bool is_own_host_window(HWND window) {
    if (!window || !IsWindow(window)) return false;
    wchar_t class_name[64] = {};
    const int length = GetClassNameW(window, class_name, 64);
    if (length <= 0 || std::wstring_view(class_name, static_cast<size_t>(length)) != L"vlnNativeHost") return false;

    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return false;
    DWORD own_session = 0, peer_session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &own_session) || own_session == 0) return false;
    if (!ProcessIdToSessionId(pid, &peer_session) || peer_session != own_session) return false;

    qor::UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    qor::UniqueKernelHandle peer_token, own_token;
    if (!OpenProcessToken(process.get(), TOKEN_QUERY, peer_token.put())) return false;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own_token.put())) return false;
    std::vector<unsigned char> peer_user, own_user;
    if (!token_user(peer_token.get(), peer_user) || !token_user(own_token.get(), own_user)) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(peer_user.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(own_user.data())->User.Sid) != FALSE;
}

bool activate_existing_host_window() {
    HWND window = nullptr;
    EnumWindows(find_own_host_window_callback, reinterpret_cast<LPARAM>(&window));
    if (!window) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != GetCurrentProcessId() && pid >= 1 && pid <= 0xFFFFFFFE) AllowSetForegroundWindow(pid);
    if (!is_own_host_window(window)) return false;
    ShowWindowAsync(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    if (GetForegroundWindow() == window || (SetForegroundWindow(window) && GetForegroundWindow() == window)) {
        return true;
    }
    if (IsWindow(window)) flash_taskbar_button(window);
    return true;
}

int bring_host_window_forward(HWND window, bool async, bool skip) {
    if (skip) return 0;
    if (!is_own_host_window(window)) return 1;
    const int show = IsIconic(window) ? SW_RESTORE : SW_SHOW;
    if (async) {
        ShowWindowAsync(window, show);
    } else {
        ShowWindow(window, show);
    }
    if (GetForegroundWindow() == window || (SetForegroundWindow(window) && GetForegroundWindow() == window)) return 2;
    if (!IsWindow(window)) return 4;
    flash_taskbar_button(window);
    return 3;
}
