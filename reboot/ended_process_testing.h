// Processes for the tests of what the resume side does with a peer it
// started (test programs only): one that has already ended with a given exit
// code, and one that was started suspended and never let run.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/unique_handle.h"

namespace qor::host::reboot::testing {

inline UniqueKernelHandle ended_process(int exit_code) {
    std::wstring command = L"cmd.exe /c exit " + std::to_wstring(exit_code);
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
        return {};
    }
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, 10000);
    return UniqueKernelHandle(started.hProcess);
}

inline UniqueKernelHandle suspended_process() {
    std::wstring command = L"cmd.exe /c exit 0";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started)) {
        return {};
    }
    CloseHandle(started.hThread);
    return UniqueKernelHandle(started.hProcess);
}

}  // namespace qor::host::reboot::testing
