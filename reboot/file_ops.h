// The Windows file and security calls by which the origin record is read and
// the protection test of the record files is made, gathered in one
// process-wide table. It is filled with the system's own functions the first
// time it is asked for and is read-only from then on: nothing in the program
// can put another function in its place.
#pragma once

#include <windows.h>

#include <aclapi.h>

#include "foundation/unique_handle.h"

namespace qor::host::reboot {

struct FileOps {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::GetSecurityDescriptorControl) GetSecurityDescriptorControl;
    decltype(&::GetAce) GetAce;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::ReadFile) ReadFile;
};

const FileOps& file_ops();

namespace handle_closers {
inline void close_through_file_ops(HANDLE h) noexcept { file_ops().CloseHandle(h); }
}  // namespace handle_closers
// A handle opened through the table and closed through its CloseHandle.
using FileOpsHandle = UniqueHandle<HANDLE, handle_closers::close_through_file_ops>;

}  // namespace qor::host::reboot
