// The Windows layer's way of turning a failed Windows call into the update
// library's Failure: the thread's last error number travels as the code.
#pragma once

#include <windows.h>

#include "update/update_failure.h"

namespace vlupdate::core220 {

// Throws Failure with GetLastError(); call right after the failed call,
// before anything else can overwrite the thread's last error.
[[noreturn]] inline void fail_last_error() { throw native220::Failure(static_cast<int>(::GetLastError())); }

// For calls that answer BOOL: throws as fail_last_error when ok is FALSE.
inline void check_win32(BOOL ok) {
    if (!ok) fail_last_error();
}

}  // namespace vlupdate::core220
