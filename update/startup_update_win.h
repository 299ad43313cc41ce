// The update check a program of the family runs once at start-up: find an
// approved newer release, download and check it, prepare the staging folder
// and hand the update to the worker started from the staged copy.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vlupdate::native220 {

using HeaderProvider = std::function<std::wstring()>;

// True: the worker has taken the update over and the caller ends at once
// with exit code 0. False: the caller starts normally. Never throws; what
// happened is in current_status() and, for a failure, in the failure record.
bool startup_update(std::string_view role, std::string_view version, std::uint64_t floor, HeaderProvider headers);

}  // namespace vlupdate::native220

namespace vlupdate::core220 {

bool startup220(std::string_view role, std::string_view version, std::uint64_t floor,
                const native220::HeaderProvider& headers);

// The worker just started must be another, still running process of this
// session running the staged copy, which must still be the held file with
// the expected SHA-256. Failure with the worker's exit code (1067 for 0 or
// 259) when it has ended, 50 for another session, else 13.
void check_started_worker(HANDLE worker, const std::wstring& staged_copy_path, HANDLE staged_copy,
                          std::string_view expected_sha256);

}  // namespace vlupdate::core220
