/*
 * Creates folders with a fixed DACL and later proves that a folder still carries it. The create
 * functions pass the SDDL on and turn a Windows error into a Failure; the require functions read
 * the descriptor back through security_access() and throw when it does not match. Folder checks
 * work on an open handle whose path is confirmed before the DACL is read, so that the descriptor
 * judged belongs to the folder named.
 */
#include "update/update_security_win.h"

#include "uac/security_assessment.h"
#include "update/update_failure.h"
#include "update/update_pins_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;
namespace sd = qor::uac::sd;

sd::Sid parse_user_sid(const std::wstring& user_sid) {
    const std::optional<sd::Sid> sid = sd::parse_sid_text(to_utf8(user_sid));
    require(sid.has_value(), ERROR_INVALID_SID);
    return *sid;
}

// The rights that let the customer change a folder or what is in it.
constexpr DWORD kUserWriteRights[] = {FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_DELETE_CHILD, WRITE_DAC, WRITE_OWNER};

}  // namespace

std::wstring private_folder_sddl(const std::wstring& user_sid) {
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user_sid + L")";
}

void create_private_folder(const std::wstring& path, const std::wstring& user_sid, bool accept_existing) {
    const DWORD error = security_access().create_folder(path, private_folder_sddl(user_sid));
    if (error == ERROR_SUCCESS || (error == ERROR_ALREADY_EXISTS && accept_existing)) return;
    throw Failure(static_cast<int>(error));
}

void create_admin_only_folder(const std::wstring& path) {
    const DWORD error = security_access().create_folder(path, kAdminOnlyFolderSddlText);
    if (error != ERROR_SUCCESS) throw Failure(static_cast<int>(error));
}

void require_private_folder(const std::wstring& folder, const std::wstring& user_sid) {
    // Declared before the handle, so it is destroyed after it and the pins hold through every
    // check below.
    FolderChain chain = pin_folder_chain(folder);
    Handle handle(::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!handle) throw Failure(static_cast<int>(::GetLastError()));
    // The result is not needed: parsing here lets a malformed SID leave as ERROR_INVALID_SID.
    // Inside require_private_folder_acl the same Failure would come out as kCleanupDeferred.
    parse_user_sid(user_sid);
    require_handle_path(handle.get(), folder, true);
    require_private_folder_acl(handle.get(), user_sid);
}

void require_private_folder_acl(HANDLE folder, const std::wstring& user_sid) {
    try {
        const sd::SecurityDescriptor descriptor = security_access().read(folder);
        require_text(sd::match_private_folder_acl(descriptor, parse_user_sid(user_sid)) == sd::AclMatch::matches,
                     kCleanupDeferred);
    } catch (const Failure&) {
        throw std::runtime_error(kCleanupDeferred);
    }
}

void require_admin_only_folder(HANDLE folder, const std::wstring& path) {
    require_handle_path(folder, path, true);
    require(sd::match_admin_only_folder_acl(security_access().read(folder)) == sd::AclMatch::matches, 13);
}

void copy_protected_dacl(HANDLE source, HANDLE target) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(target, &info)) throw Failure(static_cast<int>(::GetLastError()));
    // A DACL belongs to the file and not to its name, so with a second hard link the write below
    // would also change what the other name opens.
    require((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                info.nNumberOfLinks == 1,
            13);
    const sd::SecurityDescriptor original = security_access().read(source);
    // Windows lets everyone into an object that has no DACL, so a missing one is refused and not
    // copied.
    require(original.dacl.has_value(), 13);
    const DWORD error = security_access().write_protected_dacl(target, *original.dacl);
    if (error != ERROR_SUCCESS) throw Failure(static_cast<int>(error));
    require(sd::match_copied_dacl(security_access().read(target), original.dacl_view()) == sd::AclMatch::matches, 13);
}

void require_no_user_write(HANDLE object, HANDLE token) {
    // Each right is asked for alone. AccessCheck grants a combined mask only when all its rights
    // are granted, so a token holding just WRITE_DAC would not show up in one joint question.
    for (const DWORD right : kUserWriteRights) require(!security_access().grants(object, token, right), 5);
}

}  // namespace vlupdate::core220
