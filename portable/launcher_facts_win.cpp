#include "portable/launcher_facts.h"

#include <windows.h>

#include <ctime>

#include "portable/launcher_identity.h"

LauncherFacts& system_launcher_facts() {
    static LauncherFacts facts{system_run_folder_security(), qor::uac::system_trust_facts(),
                               [] { return static_cast<std::uint64_t>(std::time(nullptr)); }, [] { return is_elevated_admin(); },
                               [](const std::wstring& text, unsigned flags) {
                                   return MessageBoxW(nullptr, text.c_str(), L"벨노르 원격지원", flags);
                               }};
    return facts;
}
