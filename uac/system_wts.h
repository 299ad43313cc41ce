// The two WTS functions the trust checks and the portable launcher call,
// taken from System32's wtsapi32.dll at run time. wtsapi32.dll is not a
// KnownDLL: imported statically, the loader would look for it beside the
// program first, and the portable launcher may sit in a user-writable
// Downloads folder when an administrator prompt elevates it.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

namespace qor::uac {

struct SystemWts {
    decltype(&::WTSQuerySessionInformationW) query = nullptr;
    decltype(&::WTSFreeMemory) free = nullptr;
};

// Loaded once; null when the DLL or one of its functions is missing.
const SystemWts* system_wts() noexcept;

}  // namespace qor::uac
