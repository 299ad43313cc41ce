// What the launcher asks of Windows beyond its own files: the descriptors of
// the run's folders and files, the trust facts of records and processes,
// whether this process is an elevated administrator, the clock, and the
// customer's answer to a message box. The shipped launcher uses the system's
// answers; test programs hand in doubles (Wine stores no descriptors, has no
// LocalSystem and runs every process elevated).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "portable/run_folder_win.h"
#include "reboot/diagnostics_file.h"
#include "uac/trust_facts.h"

struct LauncherFacts {
    RunFolderSecurity& folders;
    qor::uac::TrustFacts& trust;
    std::function<std::uint64_t()> unix_now;
    std::function<bool()> elevated_admin = {};
    // MessageBoxW without an owner and with the launcher's title.
    std::function<int(const std::wstring& text, unsigned flags)> message_box = {};
    // The reboot diagnostics viewer's dialog and box (the system's when empty).
    std::function<qor::host::reboot::DiagnosticsViewerUi()> diagnostics_viewer_ui = {};
};

LauncherFacts& system_launcher_facts();
