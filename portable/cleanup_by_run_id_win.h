// The later clean-up of one earlier portable run, named by its run id: the
// elevated launcher runs the run clean-up on that run's folder and tells the
// customer in one message box what it removed or kept.
#pragma once

#include <cstdint>
#include <string>

#include "portable/launcher_facts.h"

// 0 once the outcome was shown; Failure otherwise (5 without an elevated
// administrator or with a malformed run id).
std::uint32_t cleanup_by_run_id(const std::wstring& run_id, LauncherFacts& facts = system_launcher_facts());
