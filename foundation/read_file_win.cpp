#include <windows.h>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor {

bool read_whole_file(const std::filesystem::path& path, std::string& out) {
    UniqueKernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // Read to the end rather than trusting the size: another process may
    // write to the file meanwhile.
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) return false;
        if (got == 0) break;
        content.append(buffer, got);
    }
    out = std::move(content);
    return true;
}

}  // namespace qor
