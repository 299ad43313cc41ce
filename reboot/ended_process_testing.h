// A process that has already ended with a given exit code, for the tests of
// what the resume side does once a peer is gone (test programs only).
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

}  // namespace qor::host::reboot::testing
