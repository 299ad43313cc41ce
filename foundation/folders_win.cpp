#include <windows.h>
#include <shlobj.h>

#include <system_error>
#include <vector>

#include "foundation/utilities.h"

namespace qor {

std::filesystem::path executable_folder() {
    // 32768 UTF-16 units hold the longest path Windows allows.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A full buffer means the path was cut short; its parent would be wrong.
    if (length == 0 || length >= buffer.size()) return {};
    return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
}

std::filesystem::path data_folder() {
    PWSTR known = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known);
    if (FAILED(hr) || known == nullptr) {
        ::CoTaskMemFree(known);
        return executable_folder();
    }
    std::filesystem::path folder(known);
    ::CoTaskMemFree(known);
    folder /= L"VLN Remote Support";
    // Callers open their files there and report their own failures, so a
    // folder that cannot be made is not an error of this function.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

}  // namespace qor
