#include <windows.h>

#include "foundation/utilities.h"

namespace qor {

void enable_dpi_awareness() {
    // Windows 10 1703 and later; looked up so the program still starts on
    // systems without it.
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
        // Through a generic function pointer: FARPROC's own type differs.
        auto set_context = reinterpret_cast<SetContext>(
            reinterpret_cast<void (*)()>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
        if (set_context && set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    }
    ::SetProcessDPIAware();
}

}  // namespace qor
