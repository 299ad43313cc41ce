// Access control of the update engine's folders, files and pipes: folders
// are created with explicit SDDL and every folder that is relied on is
// checked entry by entry (the exact-DACL rules of uac/security_assessment.h).
//
// Reading and writing descriptors, the effective-access test and the token
// facts Wine does not model (UI access, elevation) go through
// SecurityAccess. The programs use the system's (system_security()); test
// programs link their own security_access() in its place, since Wine keeps
// no security descriptor on files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "uac/security_descriptor.h"

namespace vlupdate::core220 {

class SecurityAccess {
public:
    virtual ~SecurityAccess() = default;
    // CreateDirectoryW with the descriptor of `sddl`; 0 or the Windows error.
    virtual DWORD create_folder(const std::wstring& path, const std::wstring& sddl) const = 0;
    // Owner, control and DACL of the object; Failure with the Windows error.
    virtual qor::uac::sd::SecurityDescriptor read(HANDLE object) const = 0;
    // Gives the object this DACL, protected; 0 or the Windows error.
    virtual DWORD write_protected_dacl(HANDLE object, const std::vector<std::uint8_t>& dacl) const = 0;
    // Whether AccessCheck grants `right` on the object to the token
    // (identification-level duplicate, file generic mapping); Failure with
    // the Windows error when the check cannot run.
    virtual bool grants(HANDLE object, HANDLE token, DWORD right) const = 0;
    // The token's UI-access flag (TokenUIAccess), part of comparing two
    // user contexts; Failure with the Windows error when it cannot be read.
    virtual DWORD ui_access(HANDLE token) const = 0;
    // Whether the token runs with administrator rights: elevated, or at high
    // integrity or above. Decides how the worker protects its backup.
    virtual bool runs_elevated(HANDLE token) const = 0;
    // The local application-data folder of the token's user (this process's
    // user for a null token) through SHGetKnownFolderPath; S_OK or the failing
    // HRESULT. Windows reads the folder only through a token opened with
    // kUserFolderTokenAccess.
    virtual HRESULT local_app_data(HANDLE token, std::wstring& path) const = 0;
};

// The rights a token passed to local_app_data (and so to state_folder) needs.
inline constexpr DWORD kUserFolderTokenAccess = TOKEN_QUERY | TOKEN_IMPERSONATE;

// The one the engine uses (security_access_win.cpp: the system's).
const SecurityAccess& security_access();
// The system's own reader and writer.
const SecurityAccess& system_security();

// The private-folder DACL "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;<sid>)".
std::wstring private_folder_sddl(const std::wstring& user_sid);
inline constexpr wchar_t kAdminOnlyFolderSddlText[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Creates the folder with the private DACL. An existing folder is accepted
// untouched only with accept_existing; every other failure is Failure(error).
void create_private_folder(const std::wstring& path, const std::wstring& user_sid, bool accept_existing);
// Creates the folder with the admin-only DACL (an existing one is an error).
void create_admin_only_folder(const std::wstring& path);
// Pins the folder's chain, opens it without following a link and requires
// its path and private DACL for the user.
void require_private_folder(const std::wstring& folder, const std::wstring& user_sid);
// Owner the user or Administrators, a protected DACL of exactly SY, BA and
// the user with OI|CI full access; every refusal
// "completed_update_cleanup_deferred".
void require_private_folder_acl(HANDLE folder, const std::wstring& user_sid);
// The folder at `path` with a protected DACL equal to the admin-only one;
// Failure(13).
void require_admin_only_folder(HANDLE folder, const std::wstring& path);
// The target file (one link) gets the source's DACL, protected, and it is read
// back; Failure(13) when it differs.
void copy_protected_dacl(HANDLE source, HANDLE target);
// Failure(5) when the token could write data, append, delete children, change
// the DACL or take ownership of the object.
void require_no_user_write(HANDLE object, HANDLE token);

}  // namespace vlupdate::core220
