// The elevated launcher's work: a fresh protected run folder under Program
// Files, the embedded host and its assets placed there, the customer's
// origin record, this run's broker service installed by the placed host, the
// portable host started and watched, and everything of the run removed
// again at the end. Returns the launcher's exit code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "portable/host_start_win.h"
#include "portable/launcher_facts.h"

namespace qor::portable::observation231 {
class Client;
}

// `shown` becomes true once the portable host run has returned: from then on
// no message box of the caller's may follow.
std::uint32_t run_portable(const std::filesystem::path& launcher_path, bool& shown, std::uint32_t parent_pid,
                           std::uint64_t parent_creation, const ReadinessCallback& readiness,
                           const StatusCallback& status, qor::portable::observation231::Client* client,
                           LauncherFacts& facts = system_launcher_facts());

// Failure (183) when the run's broker service might already exist.
void check_no_stale_broker(const std::wstring& run_id);
