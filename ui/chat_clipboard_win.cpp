#include "ui/chat_clipboard_win.h"

#include <cstring>

#include "foundation/unique_handle.h"
#include "screen/clipboard_win.h"

namespace qor::chat211 {
namespace {

inline void free_global(HGLOBAL block) noexcept { ::GlobalFree(block); }
using UniqueGlobal = UniqueHandle<HGLOBAL, free_global>;

}  // namespace

bool put_text_on_clipboard(HWND owner, std::u16string_view text) {
    const SIZE_T bytes = (text.size() + 1) * sizeof(char16_t);
    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!block) return false;
    void* data = GlobalLock(block.get());
    if (!data) return false;
    std::memcpy(data, text.data(), text.size() * sizeof(char16_t));
    static_cast<char16_t*>(data)[text.size()] = u'\0';
    GlobalUnlock(block.get());
    if (!open_clipboard_retry(owner)) return false;
    const bool stored = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, block.get());
    CloseClipboard();
    if (stored) block.release();  // the clipboard owns it now
    return stored;
}

}  // namespace qor::chat211
