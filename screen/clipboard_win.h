// The three clipboard primitives: open with retries, read as UTF-8, write
// from UTF-8. Text travels as UTF-8 of at most 65536 bytes and sits in the
// Windows clipboard as CF_UNICODETEXT; `owner` is the main window.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qor {

// Up to 3 attempts 5 ms apart while another window holds the clipboard.
bool open_clipboard_retry(HWND owner);

// The clipboard's text; false when there is none, it is not terminated, not
// valid UTF-16, or longer than 65536 bytes as UTF-8. An empty text succeeds.
bool get_clipboard_text(HWND owner, std::string& out);

inline constexpr int kClipboardSet = 0;
inline constexpr int kClipboardNotOpened = 2;
inline constexpr int kClipboardRefused = 3;  // text not acceptable or a Windows failure

// Never writes a text with a NUL byte, one over 65536 bytes, or invalid UTF-8.
int set_clipboard_text(HWND owner, std::string_view text);

bool clipboard_paste_text(HWND owner, std::string_view text);

}  // namespace qor
