// A portable run folder as a run leaves it, made for the clean-up tests
// (test programs only): under Program Files with a fresh run id, the eight
// embedded files placed, records written through the reboot record writers,
// services created in the real service manager, and the test doubles that
// stand in for what Wine does not store (descriptors, LocalSystem tokens).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "portable/launcher_failure.h"
#include "portable/run_artefacts_win.h"
#include "reboot/reboot_records.h"
#include "uac/trust_facts_testing.h"

namespace portable_testing {

// The Failure the action threw; code 0 and no text when it threw none.
Failure failure_of(const std::function<void()>& action);

// Windows stores the descriptor an object is created with; Wine does not,
// so the double records it and hands it back.
class RecordedRunFolderSecurity final : public RunFolderSecurity {
public:
    explicit RecordedRunFolderSecurity(qor::uac::testing::RecordingSecurity& recording) : recording_(recording) {}
    std::uint32_t read(HANDLE object, qor::uac::sd::SecurityDescriptor& out) override;
    void created_with(HANDLE object, std::wstring_view sddl) override;

private:
    qor::uac::testing::RecordingSecurity& recording_;
};

// Records bound to one run id, valid as the host writes them; the lease's
// runtime digests are this program's built-in ones.
qor::host::reboot::OriginRecord origin_for(const std::wstring& run_id);
qor::host::reboot::HoldRecord hold_for(const std::wstring& run_id, std::uint32_t state, std::uint64_t not_before);
qor::host::reboot::LeaseRecord lease_for(const std::wstring& run_id, const qor::host::reboot::HoldRecord& hold);

class FabricatedRun {
public:
    FabricatedRun();
    ~FabricatedRun();
    FabricatedRun(const FabricatedRun&) = delete;
    FabricatedRun& operator=(const FabricatedRun&) = delete;

    // The run folder, its asset folders and the eight files; the pins are
    // released again as the run releases them before its clean-up.
    void place_all();
    void place_first(std::size_t count);
    bool write_record(const wchar_t* name, const void* bytes, std::uint32_t size);
    bool write_lease(const qor::host::reboot::LeaseRecord& lease);
    // A service of the run's name with this binary path and start type, not
    // started; deleted again by the destructor when still there.
    bool create_service(const std::wstring& name, const std::wstring& binary_path, DWORD start_type);
    bool service_exists(const std::wstring& name) const;
    std::wstring broker_name() const { return L"VLNDesktopBrokerPortable" + run_id; }
    std::wstring resume_name() const { return L"VLNRebootResume" + run_id; }
    std::wstring quoted_host() const { return L"\"" + (folder / L"VLN-Host.exe").wstring() + L"\""; }
    // The relative paths of every file and folder still below the run folder.
    std::vector<std::wstring> remaining() const;

    std::wstring run_id;
    std::filesystem::path base;
    std::filesystem::path folder;
    qor::uac::testing::TestTrustFacts trust;
    RecordedRunFolderSecurity security{trust.security};
    std::uint64_t now = 1767000000;
    LauncherFacts facts{security, trust.facts, [this] { return now; }};
    std::vector<std::filesystem::path> created_folders;
    std::vector<const struct EmbeddedFile*> placed;

private:
    std::vector<std::wstring> services_;
};

}  // namespace portable_testing
