#include "portable/run_diagnostics_win.h"

#include <windows.h>
#include <sddl.h>

#include "foundation/unique_handle.h"
#include "portable/launcher_command_line.h"
#include "portable/run_artefacts_win.h"
#include "portable/run_cleanup_win.h"
#include "portable/run_record_rules.h"
#include "reboot/protected_handle.h"
#include "reboot/record_files.h"
#include "foundation/utilities.h"

namespace fs = std::filesystem;
namespace rr = qor::host::reboot;

namespace {

constexpr std::uint32_t cleanup_stage = 19;

// Restores the calling thread's last error on every return.
class LastErrorKeeper {
public:
    LastErrorKeeper() : error_(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(error_); }

private:
    DWORD error_;
};

// The origin's SID in its canonical text, or empty when it does not convert.
std::wstring canonical_sid(const rr::OriginRecord& origin) {
    const std::u16string_view text = rr::record_text::text(origin.userSid, rr::kSidChars);
    const std::wstring wide(text.begin(), text.end());
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(wide.c_str(), &sid)) return {};
    const qor::UniqueLocal sid_owner(sid);
    LPWSTR canonical = nullptr;
    if (!ConvertSidToStringSidW(sid, &canonical)) return {};
    const std::wstring result(canonical);
    LocalFree(canonical);
    return result;
}

bool write_record(const fs::path& run_folder, const std::wstring& run_id, const rr::DiagnosticsRecord& record,
                  LauncherFacts& facts) {
    if (!facts.elevated_admin() || !is_run_token(run_id) || !record.valid() || record.stage != cleanup_stage ||
        record.result != rr::kDiagnosticsFailed || record.detail != 0 || record.hostExitCode != 0) {
        return false;
    }
    const fs::path expected = program_files_folder() / portable_base_folder_name / run_id;
    if (!qor::same_windows_name(run_folder.wstring(), expected.wstring())) return false;
    const FolderPins base = pin_path_chain(run_folder.parent_path(), true, facts.folders);
    const qor::UniqueKernelHandle folder(CreateFileW(run_folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                     nullptr));
    if (!folder) return false;
    check_pinned_path(folder.get(), run_folder, true);
    check_protected_acl(folder.get(), false, L"", facts.folders);
    RebootArtefacts artefacts;
    check_reboot_artefacts(run_folder, run_id, artefacts, facts);
    if (artefacts.diagnostics_found) return false;  // the first record of a run stays
    std::wstring sddl = rr::kRecordFileSddl;
    if (artefacts.origin_found) {
        const std::wstring sid = canonical_sid(artefacts.origin);
        if (sid.empty()) return false;
        sddl += L"(A;;GR;;;" + sid + L")";
    }
    artefacts.close_and_wipe();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    const qor::UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const fs::path path = run_folder / L"reboot-diagnostics.bin";
    const qor::UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, 0,
                                                   &attributes, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    facts.folders.created_with(file.get(), sddl);
    bool written = false;
    try {
        check_pinned_path(file.get(), path, false);
        check_protected_acl(file.get(), false, L"", facts.folders);
        DWORD count = 0;
        written = rr::is_protected_handle(file.get(), false, nullptr, facts.trust) &&
                  WriteFile(file.get(), &record, sizeof record, &count, nullptr) && count == sizeof record &&
                  FlushFileBuffers(file.get());
    } catch (...) {
        written = false;
    }
    if (!written) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
    }
    return written;
}

}  // namespace

bool write_launcher_diagnostics(const fs::path& run_folder, const std::wstring& run_id,
                                const rr::DiagnosticsRecord& record, LauncherFacts& facts) {
    const LastErrorKeeper keeper;
    try {
        return write_record(run_folder, run_id, record, facts);
    } catch (...) {
        return false;
    }
}

bool record_cleanup_failure(bool host_ran, bool cleanup_failed, std::uint32_t error, const fs::path& run_folder,
                            const std::wstring& run_id, LauncherFacts& facts) {
    if (!host_ran || !cleanup_failed) return false;
    const rr::DiagnosticsRecord record =
        rr::DiagnosticsRecord::make(cleanup_stage, rr::kDiagnosticsFailed, error == 0 ? 13 : error, 0, 0);
    return write_launcher_diagnostics(run_folder, run_id, record, facts);
}
