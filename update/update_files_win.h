// File primitives of the update engine. Every open passes
// FILE_FLAG_OPEN_REPARSE_POINT, so no link is ever followed, and what was
// opened is checked through its handle (kind, one link, final path) before it
// is trusted. Failures are Failure with the Windows error, 13 for a check.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/unique_handle.h"
#include "update/manifest.h"
#include "update/update_plan.h"

namespace vlupdate::core220 {

using Handle = qor::UniqueKernelHandle;

// Equal by ordinal comparison ignoring case (names of 2^31 - 1 characters or
// more are never equal).
bool same_name(std::wstring_view a, std::wstring_view b) noexcept;

// The normalised final path with DOS volume names, "\\?\" removed; a length
// outside 1..32767 or a "\\?\UNC\" result is "completed_update_cleanup_deferred".
std::wstring final_path_of_handle(HANDLE object);

// An existing regular file (no directory, no reparse point) with one link
// whose final path equals `path` ignoring case; else Failure(13).
Handle open_checked_file(const std::wstring& path, DWORD access, DWORD share);
// The same checks of an open handle, plus its SHA-256.
void verify_file_handle(HANDLE file, const std::wstring& path, std::string_view sha256);
// Same volume serial number and 64-bit file index.
bool same_file(HANDLE a, HANDLE b);
// Which file a handle is, kept after the handle is closed.
struct FileIdentity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity identity_of(HANDLE file);

// SHA-256 through CNG: of bytes, of a whole file (at most 64 MiB, read from
// its start through the handle), and of a file by path under the same limit.
std::vector<std::uint8_t> sha256(const void* bytes, std::size_t size);
std::string hash_file(HANDLE file);
std::string hash_path(const std::wstring& path);
bool file_has_hash(const std::wstring& path, std::string_view sha256_hex) noexcept;

// Creates destination new (read, write and extra_access, read sharing),
// checks it like open_checked_file, copies source into it from its start in
// 64 KiB blocks and flushes it; returns the new file's handle.
Handle copy_to_new_file(HANDLE source, const std::wstring& destination, DWORD extra_access);

// Marks the file or folder behind the handle (opened with DELETE) for deletion.
void delete_on_close(HANDLE object);
// When the file exists: opens it checked (read and delete), requires the hash
// when one is given, and deletes it through that handle.
void delete_file_checked(const std::wstring& path, std::string_view expected_sha256);
// Deletes the file held by `held` (opened without delete access or sharing):
// the hold is given up, the file at `path` opened again with delete access
// must be the same file with the expected hash, and it is deleted through
// that handle.
void delete_held_file(Handle& held, const std::wstring& path, std::string_view expected_sha256);
// True only when the attribute query fails with ERROR_FILE_NOT_FOUND.
bool path_absent(const std::wstring& path) noexcept;
// The names in the folder, sorted; every entry must be a plain file with one
// of the allowed names (Failure(13)).
std::vector<std::wstring> list_folder(const std::wstring& folder, const std::vector<std::wstring>& allowed);

// Creates the file new (no sharing, not following a link), writes it in
// pieces of at most 64 KiB and flushes it. An existing file is Failure(80).
void write_new_file(const std::wstring& path, const void* bytes, std::size_t size);
inline void write_new_file(const std::wstring& path, std::string_view text) {
    write_new_file(path, text.data(), text.size());
}
// Writes "result-<32 hex>.tmp" beside the target, then moves it over the
// target with replace and write-through. On any failure the temporary file
// is gone again and the target unchanged.
void write_file_atomic(const std::wstring& target, std::string_view bytes);

// The whole file, opened checked with read sharing, of at most `limit` bytes
// (Failure(13) when larger or when it shrinks while being read).
std::string read_bounded_file(const std::wstring& path, std::size_t limit);
// The whole of a small candidate file; every fault is "update_validation_failed".
std::string read_small_file(const std::wstring& path, std::size_t limit);

// 32 lower-case hex characters from 16 bytes of the system-preferred
// generator; "update_validation_failed" when it fails.
std::wstring random_nonce();
// Seconds since 1970-01-01 UTC.
std::int64_t unix_time_now() noexcept;

// The lexical rule of check_local_path_form and a removable, fixed or RAM
// drive; "completed_update_cleanup_deferred" otherwise.
void check_local_path(const std::wstring& path);

// The candidate program file of a manifest: size, SHA-256, a 64-bit
// executable image and a file version of exactly the manifest's version.
void check_file_version(const std::wstring& path, const VerifiedManifest& manifest);

// The file version of this program's own version resource, as "major.minor.patch":
// the version the program runs as. Failure(13) or the Windows error when it
// has none of the right shape.
std::string own_program_version();

// plan.json of the staging folder, read with read_bounded_file and strict220
// and judged by parse_plan and check_local_path.
UpdatePlan load_plan(const std::wstring& staging_folder, std::string_view role);

}  // namespace vlupdate::core220
