// A self-test's wait for a condition another thread brings about.
#pragma once

#include <windows.h>

#include <cstdint>

namespace selftest {

// Waits, polling every millisecond, for `done` or until `limit_ms` passed.
template <class Condition>
bool wait_for(Condition done, std::uint64_t limit_ms) {
    const std::uint64_t end = GetTickCount64() + limit_ms;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        Sleep(1);
    }
    return true;
}

}  // namespace selftest
