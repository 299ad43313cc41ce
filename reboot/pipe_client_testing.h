// The client side of the resume service's pipes in tests (test programs
// only): a connection as soon as the server has an instance, and the
// current user's SID that the pipes are made for.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/unique_handle.h"
#include "uac/installation.h"

namespace qor::host::reboot::testing {

inline std::wstring own_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const UniqueKernelHandle owned(token);
    return uac::token_user_sid_string(owned.get());
}

// The service makes a new instance only between connections: the client
// waits until there is one, for up to ten seconds.
inline UniqueKernelHandle connect_when_served(const std::wstring& name) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (GetTickCount64() < deadline) {
        HANDLE raw = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (raw != INVALID_HANDLE_VALUE) return UniqueKernelHandle(raw);
        if (GetLastError() == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 100);
        } else {
            SwitchToThread();
        }
    }
    return {};
}

}  // namespace qor::host::reboot::testing
