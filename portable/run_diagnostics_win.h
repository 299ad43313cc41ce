// The launcher's one diagnostics record: when the clean-up after a host run
// fails, the run folder keeps "reboot-diagnostics.bin" with the clean-up's
// step and Windows error, readable by the recorded customer, so that support
// staff can see why the folder is still there. Never replaces a record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "portable/launcher_facts.h"
#include "reboot/diagnostics_record.h"

// Stage 19 (the run's own clean-up), result 2 (failed) and the error (13
// when 0); false unless the host ran and the clean-up failed.
bool record_cleanup_failure(bool host_ran, bool cleanup_failed, std::uint32_t error,
                            const std::filesystem::path& run_folder, const std::wstring& run_id,
                            LauncherFacts& facts = system_launcher_facts());

// Never throws; the thread's last error is the same afterwards.
bool write_launcher_diagnostics(const std::filesystem::path& run_folder, const std::wstring& run_id,
                                const qor::host::reboot::DiagnosticsRecord& record,
                                LauncherFacts& facts = system_launcher_facts());
