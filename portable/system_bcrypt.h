// The few CNG functions the launcher calls, taken from System32's bcrypt.dll
// at run time. bcrypt.dll is not a KnownDLL: imported statically, the loader
// would look for it beside the launcher first, before the launcher's own DLL
// policy runs, and the launcher may sit in a user-writable Downloads folder
// when an administrator prompt elevates it.
#pragma once

#include <windows.h>
#include <bcrypt.h>

struct SystemBcrypt {
    decltype(&::BCryptOpenAlgorithmProvider) open_algorithm_provider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) close_algorithm_provider = nullptr;
    decltype(&::BCryptGetProperty) get_property = nullptr;
    decltype(&::BCryptCreateHash) create_hash = nullptr;
    decltype(&::BCryptHashData) hash_data = nullptr;
    decltype(&::BCryptFinishHash) finish_hash = nullptr;
    decltype(&::BCryptDestroyHash) destroy_hash = nullptr;
    decltype(&::BCryptGenRandom) gen_random = nullptr;
};

// Loaded once from System32 by full search policy; null when bcrypt.dll or
// one of its functions is missing.
const SystemBcrypt* system_bcrypt() noexcept;
