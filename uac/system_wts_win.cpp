/*
 * Resolves the two WTS functions on the first call and gives later callers the same answer, so a
 * failed load is remembered and not tried again.
 */
#include "uac/system_wts.h"

namespace qor::uac {

const SystemWts* system_wts() noexcept {
    static const SystemWts* loaded = []() -> const SystemWts* {
        static SystemWts functions;
        // Never freed: the functions stay valid for the process lifetime.
        HMODULE module = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return nullptr;
        functions.query = reinterpret_cast<decltype(functions.query)>(
            reinterpret_cast<void*>(GetProcAddress(module, "WTSQuerySessionInformationW")));
        functions.free =
            reinterpret_cast<decltype(functions.free)>(reinterpret_cast<void*>(GetProcAddress(module, "WTSFreeMemory")));
        // Both or neither: a caller that can query can also free the buffer it gets.
        return functions.query && functions.free ? &functions : nullptr;
    }();
    return loaded;
}

}  // namespace qor::uac
