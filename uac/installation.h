// Where VLN-Host must be installed, whether the running image is that copy
// inside folders only trusted principals can change, which portable run this
// is, and what a process token says. Nothing is cached: every call looks the
// folders, the image path and the descriptors up again. Results are data
// (empty or false); the thread's last error carries the reason where said.
// Each check has a form taking the TrustFacts to ask (tests pass their own)
// and one that asks Windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uac/trust_facts.h"

namespace qor::uac {

// What the Program Files lookup did. Stages: 0 no failure (with a non-zero
// error: an exception, 8 out of memory, 31 anything else); 1 COM
// initialisation failed; 2 the known-folder query failed; 3 it gave an empty
// path; 4 the own image path was unreadable; 5 the image is not in a
// portable run folder (4 and 5 only from portable_run_id).
struct ProgramFilesDetail {
    std::uint32_t stage = 0;
    std::uint32_t win32Error = 0;
    bool comAttempted = false;
    bool queryAttempted = false;
    bool retryAttempted = false;
    bool retrySucceeded = false;
    std::int32_t comResult = static_cast<std::int32_t>(0x8000FFFF);  // E_UNEXPECTED: not attempted
    std::int32_t queryResult = static_cast<std::int32_t>(0x8000FFFF);
    std::int32_t retryResult = static_cast<std::int32_t>(0x8000FFFF);
};

// The native Program Files folder, empty on failure; last error 0 or the
// failed stage's error.
std::wstring program_files_folder(ProgramFilesDetail* detail = nullptr);
// The calling thread's trace of its last lookup with a status (the stage and
// error of the copy are 0).
void reset_program_files_detail();
ProgramFilesDetail program_files_detail();

// This process's run id, empty for the installed edition or on failure. With
// a status, its stage and error are filled and the thread's trace written.
std::wstring portable_run_id(ProgramFilesDetail* status = nullptr);
bool is_portable_instance();
bool check_portable_instance(ProgramFilesDetail& status);

std::wstring installation_root();
std::wstring expected_host_image_path();
// The running image is the expected one and the installation is protected.
bool is_expected_host_image();
bool is_expected_host_image(TrustFacts& facts);
// The root's parent (and, for a portable run, Program Files), the root and
// the image each pass is_protected_path.
bool installation_is_protected(TrustFacts& facts);

enum class ObjectKind { folder, file };
// A real folder or file (no reparse point; a file with one link) owned by
// LocalSystem, Administrators or TrustedInstaller, whose DACL lets no one
// else write. Links are examined themselves, never followed.
bool is_protected_path(const std::wstring& path, ObjectKind kind, TrustFacts& facts);
bool is_protected_path(const std::wstring& path, ObjectKind kind);

bool is_trusted_owner_sid(PSID sid);

std::wstring process_image_path(HANDLE process, std::uint32_t* error = nullptr);
// The process's image path is expected_host_image_path().
bool runs_expected_host_image(HANDLE process);
bool is_elevated_administrator(HANDLE process);
bool is_elevated_administrator(HANDLE process, TrustFacts& facts);
bool is_local_system_process(HANDLE process);
bool is_local_system_process(HANDLE process, TrustFacts& facts);
std::wstring token_user_sid_string(HANDLE token);
// GetTokenInformation into a zeroed buffer of the reported size (1..65536),
// empty on failure.
std::vector<std::uint8_t> query_token_information(HANDLE token, TOKEN_INFORMATION_CLASS information_class);
bool enable_privilege(const wchar_t* privilege_name);

// A copy of a SID Windows handed out; nothing for an invalid one.
std::optional<sd::Sid> copy_sid(PSID sid);
// The owner SID and DACL bytes of a descriptor Windows handed out.
sd::SecurityDescriptor copy_security_descriptor(PSID owner, PACL dacl, SECURITY_DESCRIPTOR_CONTROL control);

}  // namespace qor::uac
