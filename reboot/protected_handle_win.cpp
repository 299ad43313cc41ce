#include "reboot/protected_handle.h"

namespace qor::host::reboot {
namespace {

bool refuse(FileCheckFailure* out, FileCheckFailure failure) {
    if (out) *out = failure;
    SetLastError(failure.win32Error);
    return false;
}

}  // namespace

bool is_protected_handle(HANDLE object, bool directory, FileCheckFailure* out, uac::TrustFacts& facts) {
    if (out) *out = {};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object, &info)) return refuse(out, {2, GetLastError()});
    const bool is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || is_directory != directory ||
        (!directory && info.nNumberOfLinks != 1)) {
        return refuse(out, {3, ERROR_INVALID_DATA});
    }
    uac::sd::SecurityDescriptor descriptor;
    std::uint32_t error = 0;
    if (!facts.security.read(object, descriptor, error)) return refuse(out, {4, error});
    const uac::sd::TrustVerdict verdict = uac::sd::assess(descriptor, uac::sd::kHostCreatedObjectPolicy);
    if (!verdict.trusted()) return refuse(out, protected_handle_failure(verdict));
    return true;
}

}  // namespace qor::host::reboot
