// Puts a copy from the chat window on the clipboard as CF_UNICODETEXT. The
// text is UTF-16 as the window holds it, of any length the history has.
#pragma once

#include <windows.h>

#include <string_view>

namespace qor::chat211 {

// False when the clipboard cannot be opened or the text not stored.
bool put_text_on_clipboard(HWND owner, std::u16string_view text);

}  // namespace qor::chat211
