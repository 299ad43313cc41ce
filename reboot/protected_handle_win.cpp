#include "reboot/protected_handle.h"

#include "reboot/file_ops.h"
#include "uac/installation.h"

namespace qor::host::reboot {
namespace {

bool refuse(FileCheckFailure* out, FileCheckFailure failure) {
    if (out) *out = failure;
    SetLastError(failure.win32Error);
    return false;
}

// The owner, DACL and control of an opened object as Windows keeps them,
// read through the file-operation table; every entry of the DACL is fetched
// once, so that one Windows cannot hand out refuses the object. A zero
// stage when all of it was read.
FileCheckFailure read_security(HANDLE object, uac::sd::SecurityDescriptor& out) {
    const FileOps& ops = file_ops();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = ops.GetSecurityInfo(object, SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return {4, status};
    const UniqueLocal descriptor_owner(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!ops.GetSecurityDescriptorControl(descriptor, &control, &revision)) return {5, GetLastError()};
    for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!ops.GetAce(dacl, index, &entry)) return {7, GetLastError()};
    }
    out = uac::copy_security_descriptor(owner, dacl, control);
    return {};
}

}  // namespace

bool is_protected_handle(HANDLE object, bool directory, FileCheckFailure* out, uac::TrustFacts& facts) {
    if (out) *out = {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file_ops().GetFileInformationByHandle(object, &info)) return refuse(out, {2, GetLastError()});
    const bool is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_directory != directory ||
        (!directory && info.nNumberOfLinks != 1)) {
        return refuse(out, {3, ERROR_INVALID_DATA});
    }
    // The system's answers are read here, through the table; a caller that
    // brings a reader of its own (a test: Wine keeps no descriptors) is
    // answered by it.
    uac::sd::SecurityDescriptor descriptor;
    if (&facts.security == &uac::system_security_reader()) {
        if (const FileCheckFailure failure = read_security(object, descriptor); failure.stage != 0) {
            return refuse(out, failure);
        }
    } else {
        std::uint32_t error = 0;
        if (!facts.security.read(object, descriptor, error)) return refuse(out, {4, error});
    }
    const uac::sd::TrustVerdict verdict = uac::sd::assess(descriptor, uac::sd::kHostCreatedObjectPolicy);
    if (!verdict.trusted()) return refuse(out, protected_handle_failure(verdict));
    return true;
}

}  // namespace qor::host::reboot
