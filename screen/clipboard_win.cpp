#include "screen/clipboard_win.h"

#include <cstring>

#include "foundation/unique_handle.h"
#include "screen/clipboard_request.h"

namespace qor {
namespace {

constexpr int kOpenAttempts = 3;
constexpr DWORD kOpenPauseMs = 5;
// 32768 UTF-16 units and the terminator: the most text that can still be
// at most 65536 bytes of UTF-8.
constexpr SIZE_T kMaxBlockBytes = 0x20002;

inline void free_global(HGLOBAL block) noexcept { ::GlobalFree(block); }
using UniqueGlobal = UniqueHandle<HGLOBAL, free_global>;

class ClipboardOpen {
public:
    explicit ClipboardOpen(HWND owner) : open_(open_clipboard_retry(owner)) {}
    ~ClipboardOpen() {
        if (open_) CloseClipboard();
    }
    ClipboardOpen(const ClipboardOpen&) = delete;
    ClipboardOpen& operator=(const ClipboardOpen&) = delete;
    explicit operator bool() const noexcept { return open_; }

private:
    bool open_;
};

class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL block) : block_(block), data_(GlobalLock(block)) {}
    ~GlobalLockGuard() {
        if (data_) GlobalUnlock(block_);
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    void* data() const noexcept { return data_; }

private:
    HGLOBAL block_;
    void* data_;
};

}  // namespace

bool open_clipboard_retry(HWND owner) {
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        SetLastError(0);
        if (OpenClipboard(owner)) return true;
        const DWORD error = GetLastError();
        const HWND holder = GetOpenClipboardWindow();
        SetLastError(error);
        const bool contended = error == ERROR_BUSY || (error == ERROR_ACCESS_DENIED && holder && holder != owner);
        if (!contended || attempt == kOpenAttempts) return false;
        Sleep(kOpenPauseMs);
        SetLastError(error);
    }
    return false;
}

bool get_clipboard_text(HWND owner, std::string& out) {
    out.clear();
    const ClipboardOpen clipboard(owner);
    if (!clipboard) return false;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return false;
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return false;
    const SIZE_T bytes = GlobalSize(data);
    if (bytes < 2 || bytes > kMaxBlockBytes) return false;
    const GlobalLockGuard lock(data);
    if (!lock.data()) return false;
    const auto* text = static_cast<const wchar_t*>(lock.data());
    const std::size_t units = bytes / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < units && text[length] != L'\0') ++length;
    if (length == units) return false;  // not terminated inside its block
    if (length == 0) return true;
    const int needed =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (needed < 1 || static_cast<std::size_t>(needed) > kClipboardTextMaxBytes) return false;
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), utf8.data(), needed,
                            nullptr, nullptr) != needed) {
        return false;
    }
    out = std::move(utf8);
    return true;
}

int set_clipboard_text(HWND owner, std::string_view text) {
    if (text.size() > kClipboardTextMaxBytes || text.find('\0') != std::string_view::npos) return kClipboardRefused;
    int units = 0;
    if (!text.empty()) {
        units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (units <= 0) return kClipboardRefused;
    }
    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, (static_cast<SIZE_T>(units) + 1) * sizeof(wchar_t)));
    if (!block) return kClipboardRefused;
    {
        const GlobalLockGuard lock(block.get());
        if (!lock.data()) return kClipboardRefused;
        auto* wide = static_cast<wchar_t*>(lock.data());
        if (units > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                             wide, units) != units) {
            return kClipboardRefused;
        }
        wide[units] = L'\0';
    }
    const ClipboardOpen clipboard(owner);
    if (!clipboard) return kClipboardNotOpened;
    if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, block.get())) return kClipboardRefused;
    block.release();  // the clipboard owns it now
    return kClipboardSet;
}

bool clipboard_paste_text(HWND owner, std::string_view text) { return set_clipboard_text(owner, text) == kClipboardSet; }

}  // namespace qor
