// The end of a portable run after a resume: once nothing of the run is in
// use and its program files are unchanged, remove the run's broker service,
// the files, the reservation records and the folders. A diagnostics record
// of an unfinished, failed or expired resume stays with the origin record,
// so the customer can still be told what happened.
#include <windows.h>

#include <tlhelp32.h>

#include <vector>

#include "foundation/unique_handle.h"
#include "reboot/diagnostics_file.h"
#include "reboot/diagnostics_record.h"
#include "reboot/process_checks.h"
#include "reboot/record_files.h"
#include "reboot/resume_service.h"
#include "reboot/root_checks.h"
#include "reboot/runtime_checks.h"
#include "reboot/trust_probes.h"
#include "uac/broker_service_control.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

// Another process of this run's image still runs in a customer session.
bool other_host_of_run_alive(const std::wstring& image, bool& blocked) {
    blocked = true;
    const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return true;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) return true;
    do {
        if (entry.th32ProcessID == GetCurrentProcessId() || !same_path_ignoring_case(entry.szExeFile, L"VLN-Host.exe"))
            continue;
        const UniqueKernelHandle process(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) {
            if (GetLastError() == ERROR_INVALID_PARAMETER) continue;  // gone meanwhile
            return true;
        }
        if (WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT &&
            same_path_ignoring_case(process_image_path(process.get()), image) &&
            !uac::is_local_system_process(process.get())) {
            return true;
        }
    } while (Process32NextW(snapshot.get(), &entry));
    if (GetLastError() != ERROR_NO_MORE_FILES) return true;
    blocked = false;
    return false;
}

// The run's broker service is gone or was a stopped demand-start copy of
// this very image, now deleted.
bool broker_service_removed(const std::wstring& image, const std::wstring& run_id) {
    const root229::UniqueServiceHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!scm) return false;
    const std::wstring name = L"VLNDesktopBrokerPortable" + run_id;
    if (name != uac::broker_service_name()) return false;
    const root229::UniqueServiceHandle service(
        OpenServiceW(scm.get(), name.c_str(), DELETE | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    if (needed == 0 || needed > 65536) return false;
    std::vector<std::uint8_t> buffer(needed, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return false;
    SERVICE_STATUS status{};
    const bool ours = config->lpBinaryPathName && config->lpServiceStartName &&
                      same_path_ignoring_case(config->lpBinaryPathName, L"\"" + image + L"\" --uac-service") &&
                      config->dwServiceType == SERVICE_WIN32_OWN_PROCESS &&
                      config->dwStartType == SERVICE_DEMAND_START &&
                      (same_path_ignoring_case(config->lpServiceStartName, L"LocalSystem") ||
                       same_path_ignoring_case(config->lpServiceStartName, L".\\LocalSystem")) &&
                      QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED;
    return ours && (DeleteService(service.get()) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE);
}

}  // namespace

CleanupSite system_cleanup_site() {
    return CleanupSite{this_run(), uac::system_trust_facts(), [] { return check_runtime_location(); },
                       [](const std::wstring& image) {
                           bool blocked = true;
                           return other_host_of_run_alive(image, blocked) || blocked;
                       },
                       [](const std::wstring& image, const std::wstring& run_id) {
                           return broker_service_removed(image, run_id);
                       }};
}

void cleanup_run_after_resume(const LeaseRecord& lease) {
    CleanupSite site = system_cleanup_site();
    cleanup_run_after_resume(lease, site);
}

void cleanup_run_after_resume(const LeaseRecord& lease, CleanupSite& site) {
    const std::wstring& run_id = site.run.runId;
    const std::u16string_view run_id16(reinterpret_cast<const char16_t*>(run_id.data()), run_id.size());
    if (!site.location_checked() || !lease.valid(run_id16)) return;
    const auto path_of = [&site](std::wstring_view name) { return site.run.file(std::wstring(name).c_str()); };
    const auto digest_matches = [&site](const std::wstring& path, const char* digest) {
        return file_sha256_hex(path, site.facts) == record_text::text(digest, kHexDigestBytes);
    };
    for (std::size_t i = 0; i < kRuntimeFileCount; ++i) {
        if (!digest_matches(path_of(runtime_files[i]), lease.runtimeDigests[i])) return;
    }
    const std::wstring image = path_of(L"VLN-Host.exe");
    if (site.other_host_alive(image)) return;
    if (!site.broker_service_removed(image, run_id)) return;

    bool deferred = false;
    for (std::size_t i = 0; i < kRuntimeFileCount; ++i) {
        const std::wstring path = path_of(runtime_files[i]);
        if (!digest_matches(path, lease.runtimeDigests[i])) continue;
        if (!delete_protected_file(path, site.facts) && MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            deferred = true;
        }
    }
    delete_protected_file(path_of(kLeaseFileName), site.facts);
    delete_protected_file(path_of(kHoldFileName), site.facts);

    const std::u16string_view sid16 = record_text::text(lease.origin.userSid, kSidChars);
    DiagnosticsRecord record{};
    const bool read =
        read_diagnostics_record_at(site.run, std::wstring(sid16.begin(), sid16.end()), record, site.facts);
    const std::wstring diagnostics = path_of(kDiagnosticsFileName);
    const DWORD attributes = GetFileAttributesW(diagnostics.c_str());
    const DWORD attributes_error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    bool delete_origin = false;
    if (attributes_error != 0 && attributes_error != ERROR_FILE_NOT_FOUND) {
        delete_origin = false;
    } else if (read) {
        if (record.result == kDiagnosticsCompleted || record.result == kDiagnosticsCancelled) {
            delete_protected_file(diagnostics, site.facts);
            delete_origin = true;
        }
    } else {
        delete_origin = attributes == INVALID_FILE_ATTRIBUTES;
    }
    if (delete_origin && !delete_protected_file(path_of(kOriginFileName), site.facts)) deferred = true;

    for (const wchar_t* folder : {L"assets\\fonts", L"assets", L""}) {
        const std::wstring path = *folder ? path_of(folder) : site.run.root;
        if (!RemoveDirectoryW(path.c_str()) && deferred)
            MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

}  // namespace qor::host::reboot
