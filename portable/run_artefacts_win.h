// The reboot records a run folder may hold, checked before anything of the
// run is removed: each present record opened once (read sharing only, so it
// cannot change or vanish until the clean-up has decided), proven protected,
// well formed and bound to this run, and a reservation proven to be this
// very program version's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "portable/launcher_facts.h"
#include "portable/run_folder_win.h"
#include "reboot/diagnostics_record.h"
#include "reboot/reboot_records.h"
#include "uac/trust_facts.h"


// The records of one run folder. Never copied; closing and wiping happen in
// the destructor, on every path.
struct RebootArtefacts {
    qor::host::reboot::OriginRecord origin{};
    qor::host::reboot::HoldRecord hold{};
    qor::host::reboot::LeaseRecord lease{};  // decrypted: secret
    bool origin_found = false;
    bool hold_found = false;
    bool lease_found = false;
    qor::host::reboot::DiagnosticsRecord diagnostics{};
    bool diagnostics_found = false;
    std::vector<qor::UniqueKernelHandle> handles;
    std::vector<std::wstring> names;

    RebootArtefacts();
    RebootArtefacts(const RebootArtefacts&) = delete;
    RebootArtefacts& operator=(const RebootArtefacts&) = delete;
    ~RebootArtefacts();

    void close_and_wipe() noexcept;
};

// Fills `out`; throws Failure when the clean-up must stop. Records found
// before a failure keep their handles in `out`.
void check_reboot_artefacts(const std::filesystem::path& run_folder, const std::wstring& run_id, RebootArtefacts& out,
                            LauncherFacts& facts = system_launcher_facts());

// GetFileAttributesW: true when it succeeds, false for a missing file or
// folder, Failure for any other error.
bool cleanup_target_exists(const std::filesystem::path& path);
