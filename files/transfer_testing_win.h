// Fixtures of the transfer tests on Windows: the user's Downloads folder
// pointed at a test folder, a drop block as the shell hands it over, and a
// whole transfer pumped until a condition holds.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "files/file_services.h"
#include "foundation/json.h"

namespace qor::direct::files {

// Points the user's Downloads known folder at a test folder while it lives,
// through its "User Shell Folders" value (Wine has no SHSetKnownFolderPath).
class RedirectedDownloads {
public:
    explicit RedirectedDownloads(const std::wstring& folder) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key_, nullptr) != ERROR_SUCCESS) {
            return;
        }
        wchar_t old[MAX_PATH] = {};
        DWORD size = sizeof(old);
        DWORD type = 0;
        had_value_ = RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
        if (had_value_) original_.assign(old, size / sizeof(wchar_t) - (size >= sizeof(wchar_t) ? 1 : 0));
        original_type_ = type;
        set(folder, REG_SZ);
        PWSTR now = nullptr;
        ok_ = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &now)) && now && folder == now;
        CoTaskMemFree(now);
    }
    ~RedirectedDownloads() {
        if (!key_) return;
        if (had_value_) set(original_, original_type_);
        else RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
    }
    bool ok() const { return ok_; }

private:
    static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr wchar_t kValue[] = L"{374DE290-123F-4565-9164-39C4925E467B}";
    void set(const std::wstring& value, DWORD type) {
        RegSetValueExW(key_, kValue, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    HKEY key_ = nullptr;
    std::wstring original_;
    DWORD original_type_ = REG_EXPAND_SZ;
    bool had_value_ = false;
    bool ok_ = false;
};

// A DROPFILES block with wide names in movable global memory, as the shell
// hands it over.
inline HDROP make_drop(const std::vector<std::wstring>& paths) {
    std::size_t units = 1;
    for (const std::wstring& p : paths) units += p.size() + 1;
    const std::size_t bytes = sizeof(DROPFILES) + units * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
    for (const std::wstring& p : paths) {
        std::memcpy(names, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
        names += p.size() + 1;
    }
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// The transfer window this thread made; another test program of the same
// Wine session may have one of its own on the desktop.
inline HWND own_transfer_window() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM out) -> BOOL {
            wchar_t name[64] = {};
            if (GetClassNameW(w, name, 64) && std::wcscmp(name, L"VLNDirectFileTransfer") == 0) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

inline std::vector<std::string> kinds_of(const std::vector<qor::Json>& sent) {
    std::vector<std::string> out;
    for (const qor::Json& m : sent) out.push_back(m.get("kind").string_or(""));
    return out;
}

// Pumps the engine and the window's messages until `done` or 20 s.
template <typename Done>
bool pump_transfer_until(Transfer& transfer, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        transfer.pump();
        Sleep(5);
    }
    return true;
}

}  // namespace qor::direct::files
