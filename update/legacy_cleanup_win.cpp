// The previous generation's completed staging folders beside the program,
// removed only when every record in them proves a finished update of the
// running program; any doubt keeps the folder (and every one not reached)
// for a later run.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "update/legacy_cleanup.h"
#include "update/manifest_verify_win.h"
#include "update/update_failure.h"
#include "update/update_files_win.h"
#include "update/update_pins_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_text.h"
#include "update/update_worker_win.h"

namespace vlupdate::core220 {
namespace {

// Counts folder entries whose name fits, whether or not they turn out to be removable; the
// seventeenth ends the pass.
constexpr std::size_t kLegacyCandidates = 16;
constexpr std::size_t kLegacyPlanLimit = 32768;
constexpr std::size_t kLegacyAppliedLimit = 16384;
constexpr std::size_t kProgramLimit = 64ull << 20;

void deferred(bool ok) { require_text(ok, kCleanupDeferred); }
// The budget runs from one start tick taken at the beginning of the pass, so hashing the program
// and all folders share it.
bool budget_left(ULONGLONG start_tick) { return ::GetTickCount64() - start_tick < kCleanupBudgetMs; }

// Passes on just the two values that parse_staging_metadata compares with the applied record.
LegacyManifest verify_legacy_manifest(std::string_view envelope, std::string_view role) {
    const VerifiedManifest manifest = verify_manifest(envelope, role, "0.0.0", 1, false);
    return LegacyManifest{manifest.version, manifest.sha256};
}

// The entries, read through the folder's own held handle: listing by path
// would open the folder once more, which that handle's delete access refuses
// (Wine's enumeration does not share delete), and could reach another folder
// put in its place.
std::vector<std::wstring> list_staging_entries(HANDLE folder, std::wstring_view program_file_name,
                                               ULONGLONG start_tick) {
    // The entries are read in place as FILE_ID_BOTH_DIR_INFO, whose 64-bit members need this
    // alignment.
    alignas(8) std::uint8_t buffer[4096];
    // The restart class rewinds the listing. The caller lists twice through one handle, and
    // without the rewind the second listing would go on from the end of the first and find
    // nothing.
    FILE_INFO_BY_HANDLE_CLASS information_class = FileIdBothDirectoryRestartInfo;
    std::vector<std::wstring> names;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, information_class, buffer, sizeof(buffer))) {
            // Running out of entries is the normal end; another error means the list may be
            // incomplete, so the folder is kept.
            deferred(::GetLastError() == ERROR_NO_MORE_FILES);
            break;
        }
        information_class = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            // FileNameLength counts bytes and the name has no terminating null, hence the division
            // and the explicit length.
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // Subfolders and links are refused whatever their name. The size is tested before
                // the push, so a fifth entry is refused without being stored.
                deferred((entry->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                         names.size() < 4 && budget_left(start_tick));
                names.push_back(name);
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    check_legacy_entries(names, program_file_name);
    // Sorted so that two listings of the same folder compare equal whatever order the system
    // returned them in.
    std::sort(names.begin(), names.end());
    return names;
}

// The folder at exactly this path, private to the user.
void check_staging_folder(HANDLE handle, const std::wstring& folder, const std::wstring& user_sid) {
    require_handle_path(handle, folder, true);
    require_private_folder_acl(handle, user_sid);
}

Handle open_staging_folder(const std::wstring& folder, const std::wstring& user_sid) {
    // DELETE access is asked for now so that this same handle can later remove the folder. Delete
    // sharing is withheld, which keeps others from renaming or deleting the folder while it is
    // open. Backup semantics are required to open a directory, and the reparse flag opens a link
    // itself, not its target.
    Handle handle(::CreateFileW(folder.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    deferred(handle.valid());
    check_staging_folder(handle.get(), folder, user_sid);
    return handle;
}

bool has_name(const std::vector<std::wstring>& names, std::wstring_view name) {
    return std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return same_name(n, name); });
}

// Collects proof for the whole folder before anything is marked for deletion, and holds the
// handles of folder and files throughout. Refusals leave as exceptions, so a return means the
// folder has been marked for removal.
bool remove_completed_staging(const std::wstring& folder, const std::wstring& program_path, const std::wstring& user_sid,
                              std::string_view role, std::string_view program_hash, ULONGLONG start_tick) {
    deferred(budget_left(start_tick));
    const std::wstring program_name(file_name_of(program_path));
    Handle folder_handle = open_staging_folder(folder, user_sid);
    const std::vector<std::wstring> names = list_staging_entries(folder_handle.get(), program_name, start_tick);
    std::vector<CleanupFile> files;
    const bool has_plan = has_name(names, L"plan.json");
    // Both records or neither. With neither, only an empty folder gets through, since a program
    // file is refused below when there is no plan.
    deferred(has_plan == has_name(names, L"applied.json"));
    LegacyMetadata metadata;
    if (has_plan) {
        files.push_back(read_cleanup_file(folder + L"\\plan.json", kLegacyPlanLimit, start_tick, true));
        files.push_back(read_cleanup_file(folder + L"\\applied.json", kLegacyAppliedLimit, start_tick, true));
        metadata = parse_staging_metadata(role, files[0].bytes, files[1].bytes, program_hash, to_utf8(program_path),
                                          &verify_legacy_manifest);
    }
    // A program file without the records that name its digest is never proved.
    const struct {
        const wchar_t* name;
        // The digests are references into metadata, so the table must be built after the records
        // are parsed and must not outlive them. The running program's copy is held to the
        // manifest's digest, the previous one to the plan's old hash.
        const std::string& digest;
    } programs[] = {{program_name.c_str(), metadata.sha256}, {L"previous.exe", metadata.old_hash}};
    for (const auto& p : programs) {
        if (!has_name(names, p.name)) continue;
        deferred(has_plan);
        CleanupFile file = read_cleanup_file(folder + L"\\" + p.name, kProgramLimit, start_tick, true);
        // The digest is taken from the bytes kept in the same object as the handle that later
        // deletes the file, so what was proved is what gets deleted.
        deferred(to_hex(sha256(file.bytes.data(), file.bytes.size())) == p.digest);
        files.push_back(std::move(file));
    }
    // Reading up to two programs takes time, so path, access list and entries are checked again
    // just before the first deletion. A file added meanwhile makes the listings differ and keeps
    // the folder.
    check_staging_folder(folder_handle.get(), folder, user_sid);
    deferred(list_staging_entries(folder_handle.get(), program_name, start_tick) == names);
    deferred(budget_left(start_tick));
    FILE_DISPOSITION_INFO remove{TRUE};
    for (CleanupFile& file : files) {
        // This only marks the file; Windows removes it when the handle is closed.
        deferred(::SetFileInformationByHandle(file.file.get(), FileDispositionInfo, &remove, sizeof(remove)) != 0);
    }
    // Closing the handles lets the marked files disappear. Windows refuses to mark a folder that
    // still has entries, so this must come before the next call.
    files.clear();
    deferred(::SetFileInformationByHandle(folder_handle.get(), FileDispositionInfo, &remove, sizeof(remove)) != 0);
    return true;
}

}  // namespace

std::uint64_t cleanup_completed_updates(const std::wstring& program_path, std::string_view role,
                                        std::string_view version) {
    (void)version;
    const ULONGLONG start_tick = ::GetTickCount64();
    check_local_path(program_path);
    // Checked before any folder is looked at, because the entry rules depend on the program's name
    // differing from the staging names.
    deferred(legacy_program_name_allowed(file_name_of(program_path)));
    const Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    const std::wstring user_sid = token_user_sid(token.get());
    // The lambda closes the program's handle once the digest is known. Sharing only read access
    // keeps writers out while it is being hashed.
    const std::string program_hash = [&] {
        const Handle program = open_checked_file(program_path, GENERIC_READ, FILE_SHARE_READ);
        return hash_file(program.get());
    }();
    const std::wstring program_folder(parent_of(program_path));
    const FolderChain pins = pin_cleanup_chain(program_folder);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((program_folder + L"\\.vln-update-*").c_str(), &found);
    // With no matching entry there is nothing to clean, and the count is zero.
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::uint64_t removed = 0;
    std::size_t candidates = 0;
    try {
        do {
            if (!budget_left(start_tick)) break;
            // The search pattern is looser than the rule, as it ignores case and length. In this
            // do-while loop, continue still runs FindNextFileW, so the search moves on.
            if (!is_legacy_staging_name(found.cFileName)) continue;
            if (++candidates > kLegacyCandidates) break;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                continue;
            }
            if (remove_completed_staging(program_folder + L"\\" + found.cFileName, program_path, user_sid, role,
                                         program_hash, start_tick)) {
                ++removed;
            }
        } while (::FindNextFileW(search, &found));
    } catch (...) {
        ::FindClose(search);
        // The search handle has no owner object, so it is closed by hand here and on the normal
        // way out.
        throw;
    }
    ::FindClose(search);
    return removed;
}

}  // namespace vlupdate::core220
