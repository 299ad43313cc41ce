// VLN-Host as a real program: a second start brings the first window back
// and exits, and the window thread's own self-test checks pass.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "ui/window_testing.h"

namespace {

using namespace window_testing;

struct Child {
    qor::UniqueKernelHandle process;
    DWORD pid = 0;
};

// The program of the local build: same as the shipped one, with the
// development server as its support server.
std::wstring local_host() {
    const std::wstring folder = test_folder();
    return folder.substr(0, folder.find_last_of(L'\\')) + L"\\bin-local\\VLN-Host.exe";
}

Child start(const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + local_host() + L"\"";
    for (const std::wstring& a : args) line += L" " + a;
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION pi{};
    Child child;
    if (CreateProcessW(local_host().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &pi)) {
        CloseHandle(pi.hThread);
        child.process.reset(pi.hProcess);
        child.pid = pi.dwProcessId;
    }
    return child;
}

DWORD wait_exit(Child& child, DWORD timeout_ms) {
    if (!child.process || WaitForSingleObject(child.process.get(), timeout_ms) != WAIT_OBJECT_0) return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(child.process.get(), &code);
    return code;
}

HWND wait_for_host_window(DWORD pid, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < end) {
        for (HWND w = FindWindowW(L"vlnNativeHost", nullptr); w; w = FindWindowExW(nullptr, w, L"vlnNativeHost", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w)) return w;
        }
        Sleep(50);
    }
    return nullptr;
}

// Waits until the window's picture stays the same over two looks 100 ms
// apart: its controls have finished painting.
bool wait_until_painted(HWND window, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    std::vector<std::uint8_t> before = screen_area_of(window).pixels;
    while (GetTickCount64() < end) {
        Sleep(100);
        std::vector<std::uint8_t> now = screen_area_of(window).pixels;
        if (!now.empty() && now == before) return true;
        before = std::move(now);
    }
    return false;
}

TEST(HostProgram, SecondStartBringsTheFirstWindowBackAndExits) {
    Child first = start({});
    ASSERT_TRUE(first.process.valid());
    HWND window = wait_for_host_window(first.pid, 60000);
    ASSERT_NE(window, nullptr);
    // Painted once the accent bar along the client's top is blue.
    POINT top{460, 1};
    ClientToScreen(window, &top);
    const ULONGLONG painted_by = GetTickCount64() + 30000;
    while (screen_pixel(top.x, top.y) != RGB(35, 105, 220) && GetTickCount64() < painted_by) Sleep(50);
    EXPECT_TRUE(wait_until_painted(window, 30000));
    EXPECT_TRUE(save_screenshot(window, L"host-program"));
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(window));

    Child second = start({});
    EXPECT_EQ(wait_exit(second, 60000), 0u);
    const ULONGLONG end = GetTickCount64() + 30000;
    while (IsIconic(window) && GetTickCount64() < end) Sleep(50);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(wait_exit(first, 60000), 0u);
}

TEST(HostProgram, WindowThreadSelfChecksPass) {
    for (const wchar_t* option : {L"--vln-ui-test", L"--vln-foreground-ui-test"}) {
        Child child = start({option});
        ASSERT_TRUE(child.process.valid());
        EXPECT_EQ(wait_exit(child, 30000), 0u) << std::string(option, option + wcslen(option));
    }
}

}  // namespace
