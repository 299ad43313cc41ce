/*
 * Finds the Downloads folder, makes and pins the receive folder in it, and picks a free name there
 * for a received file. The caller passes the result of downloads_folder to receive_folder_path and
 * the folder that yields to unique_save_name. Choosing a name reserves nothing: it reports what
 * was free at the moment of the probe.
 */
#include "files/save_names_win.h"

#include <objbase.h>
#include <shlobj.h>

#include "files/save_names.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

std::wstring joined(const std::wstring& folder, std::wstring_view name) {
    std::wstring out = folder;
    if (out.empty() || out.back() != L'\\') out.push_back(L'\\');
    out.append(name);
    return out;
}

}  // namespace

std::wstring downloads_folder() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means that COM already runs on this thread in another mode, which is good
    // enough for the lookup.
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) return {};
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path && *path) out = path;
    // The shell's buffer has to be freed whether or not the call succeeded; CoTaskMemFree accepts
    // null.
    CoTaskMemFree(path);
    // Balances a successful init only, including S_FALSE for a repeated one. After
    // RPC_E_CHANGED_MODE no reference was taken, so none may be given back.
    if (SUCCEEDED(init)) CoUninitialize();
    return out;
}

bool receive_folder_path(const std::wstring& downloads, std::wstring& out, PinList& pins) {
    // Downloads is pinned before anything is created in it, so the new folder lands in the folder
    // that was checked.
    if (downloads.empty() || !pin_parent_folders(joined(downloads, directory_probe_name), pins)) return false;
    const std::wstring folder = joined(downloads, receive_folder_name);
    const std::wstring probe = joined(folder, directory_probe_name);
    if (!is_safe_local_path(probe)) return false;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    // A file or a link of that name fails here: pin_directory refuses both.
    if (!pin_parent_folders(probe, pins)) return false;
    out = folder;
    return true;
}

std::wstring unique_save_name(const std::wstring& folder, std::string_view utf8_name) {
    const SaveNamePorts ports{
        [](const std::wstring& path) { return is_safe_local_path(path); },
        [](const std::wstring& path) {
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return NameProbe::taken;
            // Only a clear "not found" counts as free. Access denied or another error leaves the
            // name unusable, so the search moves on.
            return GetLastError() == ERROR_FILE_NOT_FOUND ? NameProbe::free : NameProbe::taken;
        }};
    return choose_save_name(folder, utf8_name, qor::utf8_to_utf16(utf8_name), ports);
}

}  // namespace qor::direct::files
