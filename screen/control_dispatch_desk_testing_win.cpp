/*
 * Gives desktop checks that run under Wine a way to read and set X state, and to keep the calling
 * thread's message queue moving. The pointer and clipboard helpers go through run_unix, which
 * writes a script into the work folder, starts /bin/sh on it and polls for the output file.
 */
#include "screen/control_dispatch_desk_testing_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qor::desk {

std::string unix_work_folder() {
    const char* folder = std::getenv("VLN_DESK_WORK");
    return folder ? folder : "";
}

std::wstring windows_path(const std::string& unix_path) {
    // Drive Z: is Wine's default mapping of the Unix root: /tmp/a becomes Z:\tmp\a. Bytes are
    // widened one by one, so paths have to be ASCII.
    std::wstring out = L"Z:";
    for (char c : unix_path) out.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
    return out;
}

// The child's exit is not visible from Wine, so the script renames its
// output into place when it is done.
std::string run_unix(const std::string& script) {
    static int serial = 0;
    const std::string base = unix_work_folder() + "/unix-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(++serial);
    {
        // The inner block closes the stream, so the script is complete on disk before the shell
        // reads it.
        std::ofstream file(windows_path(base + ".sh").c_str(), std::ios::binary);
        // The parentheses make the redirection cover the whole script, and an exit inside it still
        // lets mv run.
        file << "(" << script << ") >'" << base << ".tmp' 2>&1; mv '" << base << ".tmp' '" << base << ".out'\n";
    }
    std::wstring line = L"/bin/sh \"" + std::wstring(base.begin(), base.end()) + L".sh\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "/bin/sh did not start: " << GetLastError();
        return {};
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::wstring out_path = windows_path(base + ".out");
    // 200 rounds of 50 ms wait about 10 s before the check fails.
    for (int i = 0; i < 200; ++i) {
        std::ifstream out(out_path.c_str(), std::ios::binary);
        if (out) {
            std::stringstream text;
            text << out.rdbuf();
            return text.str();
        }
        Sleep(50);
    }
    ADD_FAILURE() << "no output from: " << script;
    return {};
}

std::pair<int, int> x_pointer() {
    const std::string text = run_unix("xdotool getmouselocation");
    int x = -1, y = -1;
    // "x:640 y:360 screen:0" converts both numbers and gives (640, 360).
    if (std::sscanf(text.c_str(), "x:%d y:%d", &x, &y) != 2) return {-1, -1};
    return {x, y};
}

void set_x_clipboard(const std::string& text) {
    const std::string file = unix_work_folder() + "/selection-" + std::to_string(GetTickCount64()) + ".txt";
    std::ofstream(windows_path(file).c_str(), std::ios::binary) << text;
    run_unix("xclip -selection clipboard -i '" + file + "'; echo set");
}

std::string x_clipboard() { return run_unix("xclip -selection clipboard -o"); }

void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The queue is drained at least once, even for pump(0).
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    } while (std::chrono::steady_clock::now() < end);
}

bool key_is_down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace qor::desk
