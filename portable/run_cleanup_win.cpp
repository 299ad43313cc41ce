#include "portable/run_cleanup_win.h"

#include <tlhelp32.h>

#include <array>

#include "portable/launcher_failure.h"
#include "portable/payload_win.h"
#include "portable/run_record_rules.h"
#include "portable/run_services_win.h"
#include "uac/installation.h"
#include "foundation/utilities.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<const wchar_t*, 2> asset_folders{L"assets", L"assets\\fonts"};
constexpr ULONGLONG remove_retry_ms = 5000;
constexpr DWORD remove_retry_step_ms = 100;

void delete_by_handle(HANDLE object) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(object, FileDispositionInfo, &disposition, sizeof disposition)) {
        throw_failure(L"임시 파일을 정리하지 못했습니다.", GetLastError());
    }
}

qor::UniqueKernelHandle open_run_folder_for_checks(const fs::path& run_folder) {
    qor::UniqueKernelHandle folder(CreateFileW(run_folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) throw_failure(L"복귀 정리 경로를 고정하지 못했습니다.", GetLastError());
    return folder;
}

struct BaseFolderPins {
    FolderPins chain;
    qor::UniqueKernelHandle base;
};

BaseFolderPins pin_base_folder(const fs::path& run_folder, LauncherFacts& facts) {
    BaseFolderPins pins;
    pins.chain = pin_path_chain(run_folder.parent_path(), true, facts.folders);
    pins.base = open_protected_folder(run_folder.parent_path(), nullptr, false, L"", facts.folders);
    return pins;
}

void delete_records(RebootArtefacts& artefacts, bool keep_diagnostics) {
    for (std::size_t i = 0; i < artefacts.handles.size(); ++i) {
        const std::wstring& name = artefacts.names[i];
        if (keep_diagnostics && (name == L"reboot-origin.bin" || name == L"reboot-diagnostics.bin")) continue;
        delete_by_handle(artefacts.handles[i].get());
    }
}

bool is_allowed_entry(const fs::path& run_folder, const fs::path& visited, const WIN32_FIND_DATAW& entry,
                      bool allow_records) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    const fs::path full = visited / entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const wchar_t* folder : asset_folders) {
            if (qor::same_windows_name(full.wstring(), (run_folder / folder).wstring())) return true;
        }
        return false;
    }
    for (const std::wstring_view path : allowed_embedded_paths) {
        if (qor::same_windows_name(full.wstring(), (run_folder / fs::path(path)).wstring())) return true;
    }
    return allow_records && visited == run_folder && is_reboot_artifact_name(entry.cFileName);
}


}  // namespace

bool keeps_diagnostics(const RebootArtefacts& artefacts) {
    return artefacts.diagnostics_found && artefacts.diagnostics.valid() &&
           keeps_diagnostics_for_result(artefacts.diagnostics.result);
}

void scan_run_folder(const fs::path& run_folder, bool allow_records) {
    for (const fs::path& visited : {run_folder, run_folder / asset_folders[0], run_folder / asset_folders[1]}) {
        if (!cleanup_target_exists(visited)) continue;
        WIN32_FIND_DATAW entry{};
        const HANDLE search = FindFirstFileW((visited / L"*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE) throw_failure(L"정리 대상 폴더 내용을 확인하지 못했습니다.", GetLastError());
        DWORD error = ERROR_NO_MORE_FILES;
        bool unknown = false;
        do {
            const std::wstring_view name(entry.cFileName);
            if (name == L"." || name == L"..") continue;
            if (!is_allowed_entry(run_folder, visited, entry, allow_records)) {
                unknown = true;
                break;
            }
        } while (FindNextFileW(search, &entry));
        if (!unknown) error = GetLastError();
        FindClose(search);
        if (unknown) throw_failure(L"알 수 없는 파일이 있어 임시 폴더를 보존했습니다. 자동으로 삭제하지 않습니다.", 5);
        if (error != ERROR_NO_MORE_FILES) throw_failure(L"정리 대상 폴더 확인을 완료하지 못했습니다.", error);
    }
}

void ensure_run_host_stopped(const fs::path& run_folder, LauncherFacts& facts) {
    const std::wstring host = (run_folder / L"VLN-Host.exe").wstring();
    const qor::UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) throw_failure(L"실행 중인 Host를 확인하지 못했습니다.", GetLastError());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) throw_failure(L"실행 중인 프로그램을 확인하지 못했습니다.", GetLastError());
    const DWORD self = GetCurrentProcessId();
    do {
        if (entry.th32ProcessID == self || !qor::same_windows_name(entry.szExeFile, L"VLN-Host.exe")) continue;
        const qor::UniqueKernelHandle process(
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) {
            if (GetLastError() == ERROR_INVALID_PARAMETER) continue;
            throw_failure(L"Host 종료 여부를 확인할 수 없어 정리하지 않습니다.", 170);
        }
        if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) continue;
        const std::wstring image = qor::uac::process_image_path(process.get());
        if (image.empty()) throw_failure(L"Host 경로를 확인할 수 없어 정리하지 않습니다.", 170);
        if (qor::same_windows_name(image, host) && !is_local_system_process(process.get(), facts)) {
            throw_failure(L"해당 실행의 Host를 먼저 종료해 주세요. 연결 중인 Host는 강제 종료하지 않습니다.", 170);
        }
    } while (Process32NextW(snapshot.get(), &entry));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw_failure(L"Host 종료 확인을 완료하지 못했습니다.", error);
}

void remove_run_file(const fs::path& run_folder, const EmbeddedFile& entry, std::wstring_view user_sid,
                     LauncherFacts& facts) {
    const fs::path path = run_folder / fs::path(entry.relative_path);
    const ULONGLONG first = GetTickCount64();
    qor::UniqueKernelHandle file;
    for (;;) {
        file.reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file) break;
        const DWORD error = GetLastError();
        const bool shared = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (!shared || GetTickCount64() - first >= remove_retry_ms) {
            throw_failure(L"임시 파일을 정리하기 위해 열지 못했습니다.", error);
        }
        Sleep(remove_retry_step_ms);
    }
    check_pinned_path(file.get(), path, false);
    check_protected_acl(file.get(), true, user_sid, facts.folders);
    verify_open_file(file.get(), entry.digest);
    delete_by_handle(file.get());
}

void remove_run_folder(const fs::path& folder, std::wstring_view user_sid, LauncherFacts& facts) {
    qor::UniqueKernelHandle handle;
    const ULONGLONG first = GetTickCount64();
    for (;;) {
        handle.reset(CreateFileW(folder.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (handle) break;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || GetTickCount64() - first >= remove_retry_ms) {
            throw_failure(L"임시 폴더를 정리하기 위해 열지 못했습니다.", error);
        }
        Sleep(remove_retry_step_ms);
    }
    check_pinned_path(handle.get(), folder, true);
    check_protected_acl(handle.get(), true, user_sid, facts.folders);
    delete_by_handle(handle.get());
}

bool cleanup_run(const fs::path& run_folder, const std::wstring& run_id, LauncherFacts& facts) {
    const BaseFolderPins base = pin_base_folder(run_folder, facts);
    qor::UniqueKernelHandle checked = open_run_folder_for_checks(run_folder);
    check_pinned_path(checked.get(), run_folder, true);
    check_protected_acl(checked.get(), false, L"", facts.folders);

    RebootArtefacts artefacts;
    check_reboot_artefacts(run_folder, run_id, artefacts, facts);
    check_protected_acl(checked.get(), true, L"", facts.folders);
    qor::UniqueKernelHandle run_pin = open_protected_folder(run_folder, nullptr, false, L"", facts.folders);

    const std::wstring broker = run_broker_service_prefix + run_id;
    const bool broker_exists = run_service_exists(broker);
    scan_run_folder(run_folder, true);
    ensure_run_host_stopped(run_folder, facts);
    const bool resume_service = check_reboot_resume_service(run_folder, run_id, artefacts, facts);

    if (artefacts.hold_found || resume_service) {
        if (!resume_service) throw_failure(L"복귀 레코드의 서비스가 없어 임시 파일을 보존했습니다.", 13);
        if (artefacts.hold.state == static_cast<std::uint32_t>(qor::host::reboot::HoldState::armed)) {
            const std::uint64_t now = facts.unix_now();
            if (now < artefacts.hold.notBefore) {
                throw_failure(L"복귀 대기 시간이 불확실하여 임시 파일을 보존했습니다.", 1901);
            }
            if (now < artefacts.hold.notAfter) return false;  // every pin closes, the lease is wiped
        }
    }

    const bool some_service = broker_exists || resume_service;
    std::vector<qor::UniqueKernelHandle> folder_pins;
    for (const wchar_t* folder : asset_folders) {
        const fs::path path = run_folder / folder;
        if (some_service || cleanup_target_exists(path)) {
            folder_pins.push_back(open_protected_folder(path, nullptr, false, L"", facts.folders));
        }
    }
    std::vector<qor::UniqueKernelHandle> file_pins;
    std::vector<const EmbeddedFile*> remembered;
    for (const EmbeddedFile& entry : embedded_files) {
        const fs::path path = run_folder / fs::path(entry.relative_path);
        if (!some_service && !cleanup_target_exists(path)) continue;
        file_pins.push_back(pin_placed_file(path, true, L"", facts.folders));
        verify_open_file(file_pins.back().get(), entry.digest);
        remembered.push_back(&entry);
    }
    scan_run_folder(run_folder, true);
    ensure_run_host_stopped(run_folder, facts);
    if (!some_service && run_service_exists(broker)) {
        throw_failure(L"정리 확인 중 서비스 상태가 변경되어 임시 파일을 보존했습니다.", 170);
    }

    remove_run_service(run_folder, broker, broker_service_row, facts);
    ensure_run_host_stopped(run_folder, facts);
    const std::wstring resume = run_resume_service_prefix + run_id;
    if (resume_service) {
        remove_run_service(run_folder, resume, static_cast<int>(artefacts.hold.state), facts);
    } else if (run_service_exists(resume)) {
        throw_failure(L"복귀 서비스 상태가 변경되어 보존했습니다.", 170);
    }
    ensure_run_host_stopped(run_folder, facts);
    file_pins.clear();
    for (const EmbeddedFile* entry : remembered) remove_run_file(run_folder, *entry, L"", facts);

    const bool keep = keeps_diagnostics(artefacts);
    delete_records(artefacts, keep);
    artefacts.handles.clear();
    folder_pins.clear();
    run_pin.reset();
    checked.reset();
    for (const wchar_t* folder : {asset_folders[1], asset_folders[0]}) {
        if (cleanup_target_exists(run_folder / folder)) remove_run_folder(run_folder / folder, L"", facts);
    }
    if (!keep) remove_run_folder(run_folder, L"", facts);
    return true;
}

void cleanup_before_services(const fs::path& run_folder, const std::wstring& run_id,
                             const std::vector<const EmbeddedFile*>& placed,
                             const std::vector<fs::path>& created_folders, LauncherFacts& facts) {
    const BaseFolderPins base = pin_base_folder(run_folder, facts);
    RebootArtefacts artefacts;
    check_reboot_artefacts(run_folder, run_id, artefacts, facts);
    if (artefacts.hold_found || artefacts.lease_found) {
        throw_failure(L"서비스 준비 전의 메타데이터가 달라 임시 파일을 보존했습니다.", 13);
    }
    scan_run_folder(run_folder, true);
    for (const EmbeddedFile* entry : placed) remove_run_file(run_folder, *entry, L"", facts);
    delete_records(artefacts, false);
    artefacts.handles.clear();
    for (auto folder = created_folders.rbegin(); folder != created_folders.rend(); ++folder) {
        remove_run_folder(*folder, L"", facts);
    }
    remove_run_folder(run_folder, L"", facts);
}
