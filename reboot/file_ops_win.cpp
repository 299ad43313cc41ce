#include "reboot/file_ops.h"

namespace qor::host::reboot {

const FileOps& file_ops() {
    // A function-local static: filled once, on first use, even when several
    // threads ask at the same time.
    static const FileOps table{
        ::CreateFileW,
        ::CloseHandle,
        ::GetFileInformationByHandle,
        ::GetSecurityInfo,
        ::GetSecurityDescriptorControl,
        ::GetAce,
        ::GetFileSizeEx,
        ::ReadFile,
    };
    return table;
}

}  // namespace qor::host::reboot
